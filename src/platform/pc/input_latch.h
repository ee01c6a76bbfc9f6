// The parallel port's status register as the port bus reads it: the PC's input latch. The level
// it holds stays valid up to a known virtual tick, so that polling it costs one compare while
// nothing can change; from that tick on, the device wired to it is asked to fill it again. The
// tape deck is that device (it attaches its filler at reset); the PC knows nothing else of it.
#pragma once

#include "platform/pc/clock.h"

#include <cstdint>

namespace pc::input_latch {

struct Latch {
    uint64_t validUntilTick = 0; // virtual tick up to which `status` holds (exclusive)
    uint8_t status = 0;
};
extern Latch latch;

// Fills the latch for now (status and validUntilTick) and returns the status.
using Filler = uint8_t (*)();
void setFiller(Filler filler); // null: no device, the port reads 0xFF
uint8_t refill();

inline uint8_t read() {
    return now() < latch.validUntilTick ? latch.status : refill();
}

// Forgets what the latch holds: the next read asks the device.
inline void invalidate() {
    latch.validUntilTick = 0;
}

// The handler attached at the status port; the bus recognises it and runs read() inline.
uint8_t readPort(void*, uint16_t);

} // namespace pc::input_latch
