#include "frontend/script/script_frontend.h"

#include "platform/deck/cable/port.h"
#include "platform/deck/deck.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace frontend {
namespace {

constexpr uint32_t SCRIPT_HOLD_MS = 100;
constexpr uint64_t NEXT_PUMP_INTERVAL_MICROS = 15000;

uint64_t secondsToTicks(double seconds) {
    return uint64_t(std::llround(seconds * double(pc::PIT_HZ)));
}

// A tape read is waiting on an input that has played to its end (or on no input at all).
bool tapeWaitsPastItsEnd() {
    return pc::clockState.pacedWhileWaiting;
}

} // namespace

ScriptFrontEnd::ScriptFrontEnd(KeyScript keys, pc::FrontEnd* next)
    : keys_(std::move(keys)), next_(next) {}

// "Played to its end" leaves the tape running a tenth of a second past its last edge, so that the
// reader has seen the silence that completes the last block before the key arrives.
constexpr uint64_t END_SILENCE_TICKS = pc::PIT_HZ / 10;

bool ScriptFrontEnd::tapeHasPlayedToItsEnd() {
    if (!pc::tapeSource() && !pc::parallelCable()) {
        return true;
    }
    if (!pc::tapeInputEnded()) {
        endSeen_ = false;
        return false;
    }
    uint64_t position = pc::tapeInputPosition();
    if (!endSeen_) {
        endSeen_ = true;
        endSeenAt_ = position;
    }
    return position >= endSeenAt_ + END_SILENCE_TICKS;
}

bool ScriptFrontEnd::due(const ScriptKey& key) {
    switch (key.when) {
    case ScriptKey::When::NextRead:
        return false;
    case ScriptKey::When::AtSeconds:
        return pc::now() >= secondsToTicks(key.seconds);
    case ScriptKey::When::AtTapeEnd:
        return tapeHasPlayedToItsEnd();
    }
    return false;
}

void ScriptFrontEnd::press(const ScriptKey& key) {
    pc::pressKey(key.character, key.scanCode, SCRIPT_HOLD_MS);
}

void ScriptFrontEnd::pump() {
    // Timed keys come between key reads only while the tape runs (interrupts disabled, so they
    // reach port 0x60 alone); at other times they wait for the next read, so that a key due
    // during a short pause cannot slip into the queue ahead of the read it belongs to.
    bool pressed = false;
    while (!pc::interruptsEnabled() && !keys_.empty() && due(keys_.front())) {
        press(keys_.front());
        keys_.pop();
        pressed = true;
    }
    // A headless run whose tape read waits past the end of its input, with no key that could
    // end the wait (none left, or the next one waits for a key read) and none still held down
    // for the program to see, would wait for ever.
    bool keyHeld = pc::keyboardPort() != 0 && pc::keyboardPort() < 0x80;
    bool nothingCanCome = keys_.empty() || keys_.front().when == ScriptKey::When::NextRead;
    if (!next_ && nothingCanCome && !pressed && !keyHeld && tapeWaitsPastItsEnd()) {
        throw pc::ProcessExit(EXIT_SCRIPT_ENDED);
    }
    if (next_) {
        uint64_t real = pc::realMicros();
        if (real - lastNextPumpMicros_ >= NEXT_PUMP_INTERVAL_MICROS) {
            lastNextPumpMicros_ = real;
            next_->pump();
        }
    }
}

void ScriptFrontEnd::waitForKey() {
    if (!keys_.empty()) {
        // A plain key is pressed at this read; so is a timed key still waiting.
        press(keys_.front());
        keys_.pop();
        return;
    }
    if (next_) {
        next_->waitForKey();
        return;
    }
    throw pc::ProcessExit(EXIT_SCRIPT_ENDED);
}

uint64_t ScriptFrontEnd::nextEventTick() {
    uint64_t next = next_ ? next_->nextEventTick() : UINT64_MAX;
    if (keys_.empty()) {
        return next;
    }
    const ScriptKey& key = keys_.front();
    if (key.when == ScriptKey::When::AtSeconds) {
        return std::min(next, secondsToTicks(key.seconds));
    }
    if (key.when == ScriptKey::When::AtTapeEnd && !pc::interruptsEnabled()) {
        return std::min(next, tapeEndDueTick());
    }
    return next;
}

uint64_t ScriptFrontEnd::tapeEndDueTick() {
    // The key is due a tenth of a second past the input's end, which comes no sooner than its
    // next change; while the end is not yet seen, at every check of the clock.
    const uint64_t now = pc::now();
    if (!pc::tapeSource() || pc::parallelCable()) {
        return now;
    }
    if (pc::tapeInputEnded()) {
        const uint64_t position = pc::tapeInputPosition();
        const uint64_t due = endSeenAt_ + END_SILENCE_TICKS;
        return endSeen_ && position < due ? now + (due - position) : now;
    }
    const uint64_t change = pc::tapeInputChangeTick();
    if (change <= now || change >= UINT64_MAX - END_SILENCE_TICKS) {
        return now; // not known ahead
    }
    return change + END_SILENCE_TICKS;
}

} // namespace frontend
