// A model of the ZX Spectrum ROM's tape loader (LD-BYTES), timed in T-states instruction by
// instruction: its edge loop samples the EAR bit every 59 T-states, and its fixed counter windows
// decide what is a pilot, a sync pulse, a 0 and a 1. A signal it loads is inside the windows a
// real Spectrum accepts, with the margins its loop leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test {

struct RomLoad {
    bool loaded = false;        // the block was read to its last byte
    std::vector<uint8_t> bytes; // flag, data, check byte, as read
    bool parityGood = false;    // the XOR of all the bytes is 0
    uint64_t endT = 0;          // where the loader stopped, in T-states
};

// Loads one block of `length` bytes (flag and check byte included) from a signal given as the
// T-state times of its level changes (the level starts low), from startT on.
RomLoad romLoadBlock(const std::vector<uint64_t>& edgesT, size_t length, uint64_t startT = 0);

// Level-change ticks (1,193,182 Hz) as T-states (3.5 MHz).
std::vector<uint64_t> ticksToTStates(const std::vector<uint64_t>& ticks);

} // namespace test
