#include "platform/pc/polling.h"

#include "platform/pc/clock.h"
#include "platform/pc/input_latch.h"
#include "platform/pc/pit_bus.h"
#include "platform/pc/ports.h"

#include <algorithm>

namespace pc {
namespace {

uint64_t skipped = 0;

constexpr uint16_t PIT_CONTROL_PORT = 0x43;
constexpr uint16_t PIT_CHANNEL2_PORT = 0x42;

// x / passTicks for x below 65536, without a division for the tape code's own passes (a timer read
// of 15 ticks, and one of 16 with the input's sample).
inline uint32_t wholePasses(uint32_t x, uint32_t passTicks) {
    switch (passTicks) {
    case 16:
        return x >> 4;
    case 15:
        return uint32_t((uint64_t(x) * 0x8889) >> 19); // exact below 65536
    default:
        return x / passTicks;
    }
}

} // namespace

bool pollingFastForward = KORVIN_FAST_POLLING_DEFAULT;

uint64_t skipPollsNow(const PollLoop& loop) {
    // The timer: channel 2 free-running from 65536 in a mode that counts by one, between two
    // reads (no latch pending, the low byte next), behind the emulated ports.
    const pit_bus::Channel2& channel = pit_bus::channel;
    if (!channel.counting || channel.initialCount != 65536 || channel.mode == 3 ||
        channel.latched || channel.readHighNext ||
        bus::handlers[PIT_CONTROL_PORT].write != pit_bus::writeControlPort ||
        bus::handlers[PIT_CHANNEL2_PORT].read != pit_bus::readCounterPort) {
        return 0;
    }
    // Passes k = 0, 1, ... start at now + k * passTicks; each bound below is a number of ticks
    // D such that the passes with k * passTicks < D keep the loop going.
    const uint64_t start = clockState.ticks;
    const uint32_t timerReadTicks = 3 * (uint32_t(loop.recoveryTicks) + 1);
    uint32_t passTicks = timerReadTicks;
    // The count each pass latches falls by one pass at a time: those still in the window from
    // the first one on, before it wraps.
    const uint16_t firstLatch = uint16_t(channel.loadTick - (start + loop.recoveryTicks));
    const uint32_t intoWindow = uint16_t(firstLatch - loop.firstCount);
    if (intoWindow >= loop.countWindow) {
        return 0;
    }
    uint64_t bound = uint64_t(intoWindow) + 1;
    if (loop.statusPort != 0) {
        // The input: the level cached for the status read holds, and keeps the loop going.
        if (bus::handlers[loop.statusPort].read != input_latch::readPort) {
            return 0;
        }
        passTicks += 1;
        const input_latch::Latch& cache = input_latch::latch;
        if ((cache.status & loop.statusMask) != loop.statusLevel ||
            cache.validUntilTick <= start + timerReadTicks) {
            return 0;
        }
        bound = std::min(bound, cache.validUntilTick - (start + timerReadTicks));
    }
    // Every access of a skipped pass comes before the clock's slow path: the last ends the pass.
    if (clockState.checkTick <= start + passTicks) {
        return 0;
    }
    bound = std::min(bound, clockState.checkTick - (start + passTicks));
    const uint64_t passes = wholePasses(uint32_t(bound - 1), passTicks) + 1; // bound <= 65536
    clockState.ticks += passes * passTicks;
    skipped += passes;
    return passes;
}

uint64_t skippedPolls() {
    return skipped;
}

} // namespace pc
