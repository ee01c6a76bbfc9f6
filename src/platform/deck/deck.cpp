#include "platform/deck/deck.h"

#include "platform/deck/cable/port.h"
#include "platform/deck/cable/realtime.h"
#include "platform/pc/clock.h"
#include "platform/pc/input_latch.h"
#include "platform/pc/live_output.h"
#include "platform/pc/ports.h"

#include <cerrno>
#include <cstring>

namespace pc {
namespace {

struct Deck {
    std::unique_ptr<TapeSource> source;
    std::unique_ptr<TapeSink> sink;
    uint16_t base = 0;
    // Input: tape position while the motor stands, and where it started running.
    bool motorRunning = false;
    uint64_t positionAtStart = 0;
    uint64_t motorStartTick = 0;
    TapeSpan span{false, 0};
    // Output.
    bool outputHigh = false;
    bool outputStarted = false;
    bool finished = false;
    // A port of the host in place of source and sink (the original cable).
    std::unique_ptr<ParallelPort> port;
    uint8_t dataValue = 0;
};

Deck deck;

uint64_t position() {
    return deck.motorRunning ? deck.positionAtStart + (now() - deck.motorStartTick)
                             : deck.positionAtStart;
}

// Forget the latched input level (the motor, the source or the position changed).
void invalidateStatus() {
    input_latch::invalidate();
}

// The line itself, read at the real moment of this tick. It is read again at every access.
uint8_t readCableStatus() {
    meetLine();
    bool level = (deck.port->readStatus() & STATUS_TAPE_BIT) != 0;
    if (deck.motorRunning && deck.port->inputEnded()) {
        setPacedWhileWaiting(true);
    }
    input_latch::latch = input_latch::Latch{0, statusWithTape(level)};
    return input_latch::latch.status;
}

// Fills the PC's input latch from the source (or the cable) at now.
uint8_t fillStatus() {
    if (deck.port) {
        return readCableStatus();
    }
    bool level = false;
    uint64_t untilPosition = UINT64_MAX;
    if (!deck.source) {
        if (deck.motorRunning) {
            setPacedWhileWaiting(true); // nothing will ever come: wait in real time
        }
    } else {
        uint64_t pos = position();
        if (pos >= deck.span.until) {
            deck.span = deck.source->spanAt(pos);
        }
        if (deck.span.until == UINT64_MAX && deck.motorRunning && deck.source->endedAt(pos)) {
            setPacedWhileWaiting(true);
        }
        level = deck.span.level;
        untilPosition = deck.span.until;
    }
    uint8_t status = statusWithTape(level);
    // The level holds until the span ends; while the motor stands it holds until it starts.
    uint64_t validUntil = UINT64_MAX;
    if (deck.motorRunning && untilPosition != UINT64_MAX) {
        validUntil = untilPosition - deck.positionAtStart + deck.motorStartTick;
    }
    input_latch::latch = input_latch::Latch{validUntil, status};
    return status;
}

// Lets a live output play up to now (the clock's slow path calls it while it keeps real time).
void advanceOutput() {
    if (deck.sink && deck.outputStarted && !deck.finished) {
        deck.sink->advance(now());
    }
}

// True while a live output's device has less than half its queue to play: its clock runs faster
// than the host's, and the virtual clock must run ahead of real time until the queue is refilled.
bool outputStarved() {
    return deck.sink && deck.outputStarted && !deck.finished && deck.sink->starved();
}

uint8_t readData(void*, uint16_t) {
    if (deck.port) {
        return deck.dataValue;
    }
    return deck.outputHigh ? 0xFF : 0x00;
}

void writeData(void*, uint16_t, uint8_t value) {
    if (deck.port) {
        meetLine();
        deck.dataValue = value;
        deck.port->writeData(value);
        return;
    }
    bool high = value != 0;
    if (high == deck.outputHigh && deck.outputStarted) {
        return;
    }
    deck.outputHigh = high;
    deck.outputStarted = true;
    if (deck.sink) {
        deck.sink->setLevel(now(), high);
    }
}

} // namespace

void setTapeSource(std::unique_ptr<TapeSource> source) {
    deck.source = std::move(source);
    deck.positionAtStart = 0;
    deck.motorStartTick = now();
    deck.span = TapeSpan{false, 0};
    invalidateStatus();
    if (deck.source && deck.source->isLive()) {
        setPacedByDevice(true);
    }
}

void setTapeSink(std::unique_ptr<TapeSink> sink) {
    deck.sink = std::move(sink);
    deck.finished = false;
    if (deck.sink && deck.sink->isLive()) {
        setPacedByDevice(true);
    }
}

TapeSource* tapeSource() {
    return deck.source.get();
}
TapeSink* tapeSink() {
    return deck.sink.get();
}

uint64_t tapeInputPosition() {
    return position();
}

bool tapeInputEnded() {
    if (deck.port) {
        return deck.port->inputEnded();
    }
    return !deck.source || deck.source->endedAt(position());
}

uint64_t tapeInputChangeTick() {
    if (!deck.source) {
        return deck.port ? now() : UINT64_MAX;
    }
    if (deck.port || !deck.motorRunning || deck.source->isLive()) {
        return now();
    }
    uint64_t pos = position();
    if (pos >= deck.span.until) {
        deck.span = deck.source->spanAt(pos);
    }
    if (deck.span.until == UINT64_MAX) {
        return UINT64_MAX;
    }
    return deck.span.until - deck.positionAtStart + deck.motorStartTick;
}

void finishTapeOutput() {
    if (deck.sink && !deck.finished) {
        deck.finished = true;
        deck.sink->finish(now());
    }
}

int syncTapeOutput() {
    if (!deck.sink) {
        return 0;
    }
    if (deck.outputStarted && !deck.finished) {
        deck.sink->sync(now());
    }
    return deck.sink->failure();
}

std::string tapeOutputFailure() {
    int err = deck.sink ? deck.sink->failure() : 0;
    return err == 0 ? std::string() : std::string(std::strerror(err));
}

std::string tapeOutputNote() {
    return deck.sink && deck.finished ? deck.sink->note() : std::string();
}

bool tapeOutputFailed() {
    return deck.sink && deck.finished && deck.sink->failed();
}

void tapeMotor(bool running) {
    if (running == deck.motorRunning) {
        return;
    }
    invalidateStatus();
    if (running) {
        deck.motorStartTick = now();
    } else {
        deck.positionAtStart = position();
        setPacedWhileWaiting(false);
    }
    deck.motorRunning = running;
    if (deck.port) {
        // Interrupts disabled: the line is sampled at its real moments, at real-time priority
        // where the host allows it.
        if (running) {
            enterRealTime();
        } else {
            leaveRealTime();
        }
        lockToLine(running);
    }
}

void setParallelCable(std::unique_ptr<ParallelPort> port) {
    if (deck.port && deck.motorRunning) {
        lockToLine(false);
        leaveRealTime();
    }
    deck.port = std::move(port);
    deck.dataValue = 0;
    invalidateStatus();
    if (deck.port) {
        // Between accesses the clock keeps to real time as for any live device; a stand-in line
        // clock (tests) has no real time of its own to keep to but at the accesses.
        if (lineClockIsHost()) {
            setPacedByDevice(true);
        }
        if (deck.motorRunning) {
            enterRealTime();
            lockToLine(true);
        }
    }
}

ParallelPort* parallelCable() {
    return deck.port.get();
}

void attachParallelPort(uint16_t base) {
    if (deck.base != 0) {
        attachPort(deck.base, PortHandler{});
        attachPort(uint16_t(deck.base + 1), PortHandler{});
    }
    deck.base = base;
    if (base != 0) {
        attachPort(base, PortHandler{readData, writeData, nullptr});
        attachPort(uint16_t(base + 1), PortHandler{input_latch::readPort, nullptr, nullptr});
    }
}

void resetTapeDeck() {
    if (deck.port && deck.motorRunning) {
        leaveRealTime();
    }
    deck = Deck{};
    lockToLine(false);
    input_latch::setFiller(fillStatus);
    live_output::attach({advanceOutput, outputStarved});
    setPacedWhileWaiting(false);
    setPacedByDevice(false);
}

} // namespace pc
