#include "platform/pc/polling.h"

#include "platform/pc/clock.h"
#include "platform/pc/front_end.h"
#include "platform/pc/input_latch.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pit_bus.h"
#include "platform/pc/ports.h"

#include <algorithm>

namespace pc {
namespace {

uint64_t skipped = 0;
uint64_t skippedRepeatTicks = 0;

// The top of a repeating loop as the machine saw it, once in a wrap of the timer.
struct LoopTop {
    uint32_t state = 0;
    uint64_t tick = 0;
    uint64_t timerLoad = 0; // the timer's last restart: the loop's top at the same count of it
    uint64_t writes = 0;
    uint8_t keyboard = 0;
    uint8_t input = 0;
    uint64_t inputUntil = 0;
    bool same(const LoopTop& o) const {
        return state == o.state && timerLoad == o.timerLoad && writes == o.writes &&
               keyboard == o.keyboard && input == o.input && inputUntil == o.inputUntil &&
               uint16_t(tick - timerLoad) == uint16_t(o.tick - o.timerLoad);
    }
};
// The tops of the last few wraps: a loop falls into step with the timer within a few.
constexpr size_t LOOP_TOPS = 8;
LoopTop loopTops[LOOP_TOPS];
size_t loopTopsSeen = 0;
uint64_t lastWrap = UINT64_MAX;
// The top of the loop's last pass (tick 0: none).
LoopTop lastTop;

constexpr uint16_t PIT_CONTROL_PORT = 0x43;
constexpr uint16_t PIT_CHANNEL2_PORT = 0x42;
constexpr uint16_t KEYBOARD_DATA_PORT = 0x60;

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

namespace {

// The time before the front end's next event (UINT64_MAX: none).
uint64_t untilEvent(uint64_t now) {
    FrontEnd* fe = frontEnd();
    const uint64_t event = fe ? fe->nextEventTick() : UINT64_MAX;
    return event > now ? event - now : 0;
}

// Lets `periods` periods pass at once; the loop's next pass starts where the last one ended,
// and the clock's check that fell in the skipped time runs there.
uint64_t pass(uint64_t periods, uint64_t period) {
    clockState.ticks += periods * period;
    skippedRepeatTicks += periods * period;
    if (clockState.ticks >= clockState.checkTick) {
        clockSlowPath();
    }
    return periods * period;
}

} // namespace

uint64_t skipRepeatsNow(uint32_t state, uint32_t timeoutTicks) {
    const pit_bus::Channel2& channel = pit_bus::channel;
    const uint64_t now = clockState.ticks;
    // The timer free-running from 65536 behind the emulated ports, the keyboard the machine's
    // own, and nothing that keeps the clock to real time.
    if (!channel.counting || channel.initialCount != 65536 || channel.mode == 3 ||
        channel.latched || channel.readHighNext ||
        bus::handlers[PIT_CONTROL_PORT].write != pit_bus::writeControlPort ||
        bus::handlers[PIT_CHANNEL2_PORT].read != pit_bus::readCounterPort ||
        bus::handlers[KEYBOARD_DATA_PORT].read != keyboardDataPort || heldToRealTime()) {
        loopTopsSeen = 0;
        lastTop.tick = 0;
        return 0;
    }
    const input_latch::Latch& input = input_latch::latch;
    const LoopTop top{state,          now,          channel.loadTick, bus::writes,
                      keyboardPort(), input.status, input.validUntilTick};
    const uint64_t elapsed = now - channel.loadTick;

    // Within a wrap of the timer: the last pass began timed out (and so timed out at once),
    // and so does every pass that begins before the wrap, taking the same time and looking at
    // neither the input nor anything that changes. Those that end before the wrap pass at once.
    const LoopTop last = lastTop;
    lastTop = top;
    const uint64_t lastElapsed = last.tick - last.timerLoad;
    if (last.tick != 0 && last.tick < now && last.state == top.state &&
        last.timerLoad == top.timerLoad && last.writes == top.writes &&
        last.keyboard == top.keyboard && lastElapsed >> 16 == elapsed >> 16 &&
        uint16_t(lastElapsed) >= timeoutTicks) {
        const uint64_t period = now - last.tick;
        const uint64_t room = untilEvent(now);
        const uint64_t periods =
            room == 0 ? 0 : std::min((0xFFFF - uint16_t(elapsed)) / period, (room - 1) / period);
        if (periods > 0) {
            const uint64_t ticks = pass(periods, period);
            lastTop.tick = clockState.ticks;
            return ticks;
        }
    }

    // Across wraps, once in a wrap: the loop's top found again in the same state, at the same
    // count of the timer, with the input's level as it was.
    const uint64_t wrap = elapsed >> 16;
    if (wrap == lastWrap) {
        return 0;
    }
    lastWrap = wrap;
    uint64_t before = 0; // the tick of the same top, 0 when none
    for (size_t i = 0; i < std::min(loopTopsSeen, LOOP_TOPS); ++i) {
        if (loopTops[i].same(top) && loopTops[i].tick < now) {
            before = loopTops[i].tick;
            break;
        }
    }
    loopTops[loopTopsSeen++ % LOOP_TOPS] = top;
    // The input must hold (its level cached until a known tick, past now) and nothing be due of
    // the front end before the skipped periods end.
    if (before == 0 || input.validUntilTick <= now) {
        return 0;
    }
    const uint64_t period = now - before;
    const uint64_t room = std::min(input.validUntilTick - now, untilEvent(now));
    if (room <= period) {
        return 0;
    }
    const uint64_t ticks = pass((room - 1) / period, period);
    lastTop.tick = clockState.ticks;
    return ticks;
}

uint64_t skippedRepeats() {
    return skippedRepeatTicks;
}

void resetPolling() {
    loopTopsSeen = 0;
    lastWrap = UINT64_MAX;
    lastTop = LoopTop{};
}

} // namespace pc
