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

// A timer read, each of its three accesses after the recovery delay, as the tape code makes it.
constexpr uint32_t TAPE_TIMER_READ_TICKS = 3 * (IO_RECOVERY_TICKS + PORT_ACCESS_TICKS);

// x / passTicks, by a constant divisor (a multiplication) for the tape code's own passes: a timer
// read, and one with the input's sample.
inline uint32_t wholePasses(uint32_t x, uint32_t passTicks) {
    switch (passTicks) {
    case TAPE_TIMER_READ_TICKS:
        return x / TAPE_TIMER_READ_TICKS;
    case TAPE_TIMER_READ_TICKS + PORT_ACCESS_TICKS:
        return x / (TAPE_TIMER_READ_TICKS + PORT_ACCESS_TICKS);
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
    const uint32_t timerReadTicks = 3 * (uint32_t(loop.recoveryTicks) + PORT_ACCESS_TICKS);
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
        passTicks += PORT_ACCESS_TICKS;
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
