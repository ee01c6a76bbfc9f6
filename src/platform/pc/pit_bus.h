// Channel 2's state and its two accesses that the tape code polls (the counter-latch command and
// the count read), inline so that the port bus runs them without a call.
#pragma once

#include "platform/pc/clock.h"

#include <cstdint>

namespace pc::pit_bus {

struct Channel2 {
    uint8_t mode = 0;
    uint32_t initialCount = 65536;
    bool countWritten = false;
    bool counting = false;
    uint64_t loadTick = 0;
    uint16_t frozenValue = 0;
    bool writeHighNext = false;
    uint8_t lowByteWritten = 0;
    bool readHighNext = false;
    bool latched = false;
    uint16_t latchValue = 0;
};
extern Channel2 channel;

constexpr uint8_t LATCH_COMMAND = 0x80; // counter latch, channel 2

// Any count and mode. It only reads state (so the polling code around it keeps the clock in a
// register).
[[gnu::pure]] uint16_t dividedValue();

inline uint16_t currentValue() {
    if (!channel.counting) {
        return channel.frozenValue;
    }
    if (channel.initialCount == 65536 && channel.mode != 3) {
        return uint16_t(0 - (now() - channel.loadTick)); // free-running: no division
    }
    return dividedValue();
}

inline void latch() {
    if (!channel.latched) {
        channel.latched = true;
        channel.latchValue = currentValue();
        channel.readHighNext = false;
    }
}

inline uint8_t readCounter() {
    uint16_t value = channel.latched ? channel.latchValue : currentValue();
    if (!channel.readHighNext) {
        channel.readHighNext = true;
        return uint8_t(value);
    }
    channel.readHighNext = false;
    channel.latched = false;
    return uint8_t(value >> 8);
}

// The handlers attached at ports 0x42 and 0x43; the bus recognises them and runs the inline
// accesses above instead.
uint8_t readCounterPort(void*, uint16_t);
void writeControlPort(void*, uint16_t, uint8_t value);

} // namespace pc::pit_bus
