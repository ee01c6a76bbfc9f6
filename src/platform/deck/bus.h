// The tape input's status register as the port bus reads it: a cached level that holds until a
// known virtual tick, so that polling it costs no call while nothing can change.
// The deck owns it, but the port bus (pc/ports.h) and the clock (pc/clock.cpp) include it: keep it
// free of anything but pc/clock.h, so that the PC sees no more of the deck than this.
#pragma once

#include "platform/pc/clock.h"

#include <cstdint>

namespace pc::tape_bus {

struct StatusCache {
    uint64_t validUntilTick = 0; // virtual tick up to which `status` holds (exclusive)
    uint8_t status = 0;
};
extern StatusCache statusCache;

uint8_t refreshStatus(); // asks the source, refills the cache

inline uint8_t readStatus() {
    return now() < statusCache.validUntilTick ? statusCache.status : refreshStatus();
}

// The handler attached at the status port; the bus recognises it and runs readStatus inline.
uint8_t readStatusPort(void*, uint16_t);

// Lets a live output play up to now (the clock's slow path calls it while it keeps real time).
void advanceOutput();
// True while a live output's device has less than half its queue to play: its clock runs faster
// than the host's, and the virtual clock must run ahead of real time until the queue is refilled.
bool outputStarved();

} // namespace pc::tape_bus
