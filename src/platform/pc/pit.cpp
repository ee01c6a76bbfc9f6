/*
 * Computes channel 2's count from the clock on demand, so nothing runs per tick. Port writes
 * change the shared channel and the control byte, then updateSpeaker compares them with the tone
 * in progress and ends or starts one, recording finished tones and telling the sink. resetPit must
 * run before the ports answer, and again after the ports have been detached.
 */
#include "platform/pc/pit.h"

#include "platform/pc/clock.h"
#include "platform/pc/pit_bus.h"
#include "platform/pc/ports.h"

#include <cstddef>

namespace pc {

namespace pit_bus {

Channel2 channel;

// The result runs from n down to 1, then reloads. Mode 3 falls by two per tick: with n = 1000 and
// 600 ticks elapsed, 1200 % 1000 = 200, so it shows 800.
uint16_t dividedValue() {
    if (!channel.counting) {
        return channel.frozenValue;
    }
    uint64_t elapsed = now() - channel.loadTick;
    uint32_t n = channel.initialCount;
    uint32_t step = channel.mode == 3 ? uint32_t((2 * elapsed) % n) : uint32_t(elapsed % n);
    return uint16_t(n - step);
}

} // namespace pit_bus

namespace {

constexpr size_t MAX_KEPT_TONES = 4096;

struct SpeakerState {
    bool sounding = false;
    Tone current;
    std::vector<Tone> tones;
    SpeakerSink* sink = nullptr;
};

using pit_bus::channel;
using pit_bus::currentValue;
uint8_t systemControl = 0;
SpeakerState speaker;

void updateSpeaker() {
    bool on = (systemControl & 3) == 3 && channel.mode == 3 && channel.countWritten;
    uint32_t divisor = channel.initialCount;
    // A new divisor ends the old tone here and starts the next one below, in the same call.
    if (speaker.sounding && (!on || divisor != speaker.current.divisor)) {
        speaker.current.durationTicks = now() - speaker.current.startTick;
        // At 4096 tones the oldest 2048 go at once, so the costly shift is rare.
        if (speaker.tones.size() >= MAX_KEPT_TONES) {
            // A long run clicks for every key: only the latest tones are kept.
            speaker.tones.erase(speaker.tones.begin(),
                                speaker.tones.begin() + long(MAX_KEPT_TONES / 2));
        }
        speaker.tones.push_back(speaker.current);
        speaker.sounding = false;
        if (speaker.sink) {
            speaker.sink->toneOff();
        }
    }
    if (on && !speaker.sounding) {
        speaker.sounding = true;
        speaker.current = Tone{};
        speaker.current.divisor = divisor;
        // Adding half the divisor rounds to the nearest hertz; the divisor is never 0, as
        // writeCounter turns 0 into 65536.
        speaker.current.frequencyHz = uint32_t((PIT_HZ + divisor / 2) / divisor);
        speaker.current.startTick = now();
        if (speaker.sink) {
            speaker.sink->toneOn(speaker.current.frequencyHz);
        }
    }
}

void gateChanged(bool high) {
    if (high) {
        // A rising gate restarts from the full count; it does not resume from the frozen one.
        if (channel.countWritten) {
            channel.counting = true;
            channel.loadTick = now() + 1; // the reload happens at the next clock
        }
    } else if (channel.counting) {
        // Must precede clearing counting: after that, currentValue would return the old
        // frozenValue.
        channel.frozenValue = currentValue();
        channel.counting = false;
    }
}

void writeCounter(void*, uint16_t, uint8_t value) {
    // The low byte is only held; count and tone change when the high byte arrives. 0xA9 then 0x04
    // gives 0x04A9, or 1193.
    if (!channel.writeHighNext) {
        channel.lowByteWritten = value;
        channel.writeHighNext = true;
        return;
    }
    channel.writeHighNext = false;
    uint32_t count = uint32_t(channel.lowByteWritten) | (uint32_t(value) << 8);
    channel.initialCount = count == 0 ? 65536 : count;
    channel.countWritten = true;
    // With the gate low the counter shows the loaded count; 65536 reads as 0.
    channel.frozenValue = uint16_t(channel.initialCount);
    channel.counting = false;
    if (systemControl & 1) {
        channel.counting = true;
        channel.loadTick = now() + 1;
    }
    updateSpeaker();
}

void writeControl(uint8_t value) {
    if ((value >> 6) != 2) {
        return; // only channel 2 is modelled
    }
    uint8_t access = (value >> 4) & 3;
    if (access == 0) {
        pit_bus::latch();
        return;
    }
    channel.mode = (value >> 1) & 7;
    if (channel.mode > 5) {
        channel.mode -= 4; // modes 6 and 7 are 2 and 3
    }
    // A new mode silences the speaker until a full count is written.
    channel.countWritten = false;
    channel.counting = false;
    channel.writeHighNext = false;
    channel.readHighNext = false;
    channel.latched = false;
    updateSpeaker();
}

uint8_t readSystemControl(void*, uint16_t) {
    return systemControl;
}

void writeSystemControl(void*, uint16_t, uint8_t value) {
    bool gateBefore = systemControl & 1;
    // Stored first because updateSpeaker reads it.
    systemControl = value;
    bool gateAfter = value & 1;
    if (gateBefore != gateAfter) {
        gateChanged(gateAfter);
    }
    if (speaker.sounding || (value & 3) == 3) { // else silent, and stays so (the tape's restarts)
        updateSpeaker();
    }
}

} // namespace

namespace pit_bus {

uint8_t readCounterPort(void*, uint16_t) {
    return readCounter();
}

void writeControlPort(void*, uint16_t, uint8_t value) {
    if (value == LATCH_COMMAND) {
        latch();
        return;
    }
    writeControl(value);
}

} // namespace pit_bus

uint32_t Tone::durationMs() const {
    // Half of PIT_HZ is added to round; the arithmetic is 64-bit.
    return uint32_t((durationTicks * 1000 + PIT_HZ / 2) / PIT_HZ);
}

const std::vector<Tone>& speakerTones() {
    return speaker.tones;
}
// A tone still sounding survives this and is listed when it ends.
void clearSpeakerTones() {
    speaker.tones.clear();
}
bool speakerSounding() {
    return speaker.sounding;
}
// Not owned: the sink must outlive its use here, or be replaced by null.
void setSpeakerSink(SpeakerSink* sink) {
    speaker.sink = sink;
}
uint16_t pitChannel2Count() {
    return currentValue();
}

void resetPit() {
    channel = pit_bus::Channel2{};
    systemControl = 0;
    // The sink belongs to the host, so it outlasts the reset.
    SpeakerSink* sink = speaker.sink;
    speaker = SpeakerState{};
    speaker.sink = sink;
    attachPort(0x42, PortHandler{pit_bus::readCounterPort, writeCounter, nullptr});
    attachPort(0x43, PortHandler{nullptr, pit_bus::writeControlPort, nullptr});
    attachPort(0x61, PortHandler{readSystemControl, writeSystemControl, nullptr});
}

} // namespace pc
