#include "platform/pc/clock.h"

#include "platform/pc/front_end.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/live_output.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace pc {

ClockState clockState;

namespace {

// The slow path runs at least this often in virtual time (about 3.4 ms), on multiples of it.
constexpr uint64_t CHECK_INTERVAL_TICKS = 4096;
// ...and pumps the front end at most this often in real time.
constexpr uint64_t PUMP_INTERVAL_MICROS = 15000;

using SteadyClock = std::chrono::steady_clock;
SteadyClock::time_point realStart = SteadyClock::now();
uint64_t lastPumpMicros = 0; // on the coarse clock below
// The monotonic clock at the resolution of the kernel's tick: the slow path runs every few
// microseconds of real time in a fast tape job, and only asks whether a pump is due.
uint64_t coarseMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}
// Pacing: the real time and virtual time at which holding to real time began.
bool pacingActive = false;
constexpr uint64_t FALL_BEHIND_MICROS = 100000;
uint64_t pacingRealStart = 0;
uint64_t pacingTickStart = 0;
// Millisecond delays take their real time too (off in tests: MachineConfig::realTimeDelays).
bool realTimeDelays = true;

void scheduleNextCheck() {
    // On a fixed grid of virtual time, so that the checks fall on the same ticks however the
    // time passed (spun, or skipped in whole passes of a polling loop).
    uint64_t next = (clockState.ticks / CHECK_INTERVAL_TICKS + 1) * CHECK_INTERVAL_TICKS;
    if (FrontEnd* fe = frontEnd()) {
        // An event already due is looked at again at the next regular check.
        uint64_t event = fe->nextEventTick();
        if (event > clockState.ticks) {
            next = std::min(next, event);
        }
    }
    clockState.checkTick = next;
}

uint64_t hostNanos() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
            .count());
}
LineClock lineClock = hostNanos;
uint64_t lineAnchorTick = 0;
uint64_t lineAnchorNanos = 0;

void holdToRealTime() {
    // Waiting on an ended input is held to real time only where delays take real time (not in
    // tests); a live device always is.
    bool paced = clockState.pacedByDevice || (clockState.pacedWhileWaiting && realTimeDelays);
    if (!paced) {
        pacingActive = false;
        return;
    }
    uint64_t real = realMicros();
    if (clockState.pacedByDevice && live_output::starved()) {
        // A sound card that plays faster than the host's clock runs has drained its queue: run
        // ahead, and keep to real time again from where it is refilled.
        pacingActive = true;
        pacingRealStart = real;
        pacingTickStart = clockState.ticks;
        return;
    }
    if (!pacingActive) {
        pacingActive = true;
        pacingRealStart = real;
        pacingTickStart = clockState.ticks;
        return;
    }
    uint64_t virtualMicros = (clockState.ticks - pacingTickStart) * 1000000ULL / PIT_HZ;
    uint64_t realElapsed = real - pacingRealStart;
    if (realElapsed > virtualMicros + FALL_BEHIND_MICROS) {
        // The clock stood (a wait for a key) or a device held it up: go on in real time from
        // here rather than race to catch up, which would run ahead of what a device can take.
        pacingRealStart = real;
        pacingTickStart = clockState.ticks;
        return;
    }
    if (virtualMicros > realElapsed + 1000) {
        std::this_thread::sleep_for(std::chrono::microseconds(virtualMicros - realElapsed));
    }
}

} // namespace

uint64_t realMicros() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - realStart)
            .count());
}

void clockSlowPath() {
    // A sound card is given what is due before the clock waits for real time, so that it never
    // runs dry while the clock waits.
    if (clockState.pacedByDevice) {
        live_output::advance();
    }
    if (!clockState.lineLocked) {
        holdToRealTime(); // a locked line keeps the clock to real time at every access instead
    }
    uint64_t real = coarseMicros();
    FrontEnd* fe = frontEnd();
    bool eventDue = fe && fe->nextEventTick() <= clockState.ticks;
    if (eventDue || real - lastPumpMicros >= PUMP_INTERVAL_MICROS) {
        lastPumpMicros = real;
        releaseDueKeys();
        pump();
    }
    scheduleNextCheck();
}

void advanceMicros(uint64_t micros) {
    // ticks = micros * PIT_HZ / 1e6, with the remainder carried in millionths of a tick.
    uint64_t scaled = micros * PIT_HZ + clockState.subTickMicros;
    clockState.subTickMicros = uint32_t(scaled % 1000000ULL);
    advanceTicks(scaled / 1000000ULL);
}

void delayMs(uint32_t milliseconds) {
    uint64_t target = realMicros() + uint64_t(milliseconds) * 1000;
    advanceMicros(uint64_t(milliseconds) * 1000);
    if (realTimeDelays) {
        for (;;) {
            uint64_t real = realMicros();
            if (real >= target) {
                break;
            }
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::min<uint64_t>(target - real, 5000)));
            releaseDueKeys();
            pump();
        }
    }
    releaseDueKeys();
    pump();
}

void setRealTimeDelays(bool real) {
    realTimeDelays = real;
}

void setPacedByDevice(bool paced) {
    clockState.pacedByDevice = paced;
}
void setPacedWhileWaiting(bool paced) {
    clockState.pacedWhileWaiting = paced;
}
bool heldToRealTime() {
    return clockState.pacedByDevice || clockState.lineLocked ||
           (clockState.pacedWhileWaiting && realTimeDelays);
}

void lockToLine(bool locked) {
    if (locked) {
        lineAnchorNanos = lineClock();
        lineAnchorTick = clockState.ticks;
    }
    clockState.lineLocked = locked;
}

void meetLine() {
    if (!clockState.lineLocked) {
        return;
    }
    uint64_t due = lineAnchorNanos + ticksToNanos(clockState.ticks - lineAnchorTick);
    uint64_t line = lineClock();
    while (line < due) {
        line = lineClock();
    }
    uint64_t lineTick = lineAnchorTick + nanosToTicks(line - lineAnchorNanos);
    if (lineTick > clockState.ticks) {
        advanceTicks(lineTick - clockState.ticks);
    }
}

void setLineClock(LineClock clock) {
    lineClock = clock ? clock : hostNanos;
}
uint64_t lineNanos() {
    return lineClock();
}
bool lineClockIsHost() {
    return lineClock == hostNanos;
}

void resetClock() {
    clockState = ClockState{};
    clockState.checkTick = CHECK_INTERVAL_TICKS;
    realStart = SteadyClock::now();
    lastPumpMicros = coarseMicros();
    pacingActive = false;
}

} // namespace pc
