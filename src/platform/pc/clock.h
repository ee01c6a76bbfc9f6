// The virtual clock: PIT input ticks, 1,193,182 a second. It advances only with the program's own
// activity: PORT_ACCESS_TICKS per port access, the asked time per millisecond delay, a small step
// per time-of-day read. Waiting for a key does not advance it.
#pragma once

#include <cstdint>

namespace pc {

constexpr uint32_t PIT_HZ = 1193182;

struct ClockState {
    uint64_t ticks = 0;             // virtual time
    uint64_t checkTick = 0;         // next tick at which the slow path runs
    uint32_t subTickMicros = 0;     // remainder of delays below one tick, in 1/1e6 tick units
    bool pacedByDevice = false;     // a live device holds the clock to real time
    bool pacedWhileWaiting = false; // a tape read waits on an ended input: hold to real time
    bool lineLocked = false;        // a real line is sampled: see meetLine
};
extern ClockState clockState;

inline uint64_t now() {
    return clockState.ticks;
}

// Runs the periodic work: pumping the front end, releasing keys, pacing to real time.
void clockSlowPath();

// What the virtual PC charges in ticks (0.838 us each). A port access takes one, about an ISA
// bus cycle. The I/O recovery delay that code puts between two accesses to the timer (two short
// jumps) takes one more: the least that brings a latch made right after a restart of channel 2
// past the tick at which the counter reloads, where it would read 0 (65536).
constexpr uint32_t PORT_ACCESS_TICKS = 1;
constexpr uint32_t IO_RECOVERY_TICKS = 1;

// One port access.
inline void tick() {
    clockState.ticks += PORT_ACCESS_TICKS;
    if (clockState.ticks >= clockState.checkTick) [[unlikely]] {
        clockSlowPath();
    }
}
// A few ticks that pass between bus accesses: the slow path they may make due runs at the next
// access instead.
inline void stallTicks(uint32_t ticks) {
    clockState.ticks += ticks;
}
// The I/O recovery delay before an access to the timer.
inline void ioRecoveryDelay() {
    stallTicks(IO_RECOVERY_TICKS);
}
inline void advanceTicks(uint64_t ticks) {
    clockState.ticks += ticks;
    if (clockState.ticks >= clockState.checkTick) [[unlikely]] {
        clockSlowPath();
    }
}
// Advances by the given microseconds of virtual time (fractions of a tick are carried).
void advanceMicros(uint64_t micros);

// A busy wait of whole milliseconds: advances the virtual clock and, unless real-time delays are
// off, also takes the real time.
void delayMs(uint32_t milliseconds);
// Whether delays (and waits on an input that has ended) take real time; the machine sets it at
// reset (MachineConfig::realTimeDelays).
void setRealTimeDelays(bool real);

// Hold the virtual clock to real time while set (live devices; waiting on an ended input).
void setPacedByDevice(bool paced);
void setPacedWhileWaiting(bool paced);
// Whether the virtual clock keeps to real time now (a live device, a waiting on an ended input
// where delays take real time, a line sampled in real time): then no time may be skipped.
bool heldToRealTime();

// Microseconds of real time since the machine was reset (a monotonic host clock).
uint64_t realMicros();

// A line sampled in real time (the parallel port's cable). While the lock is on (the motor runs),
// meetLine, called before every access to the line, brings the access to the real moment its
// virtual tick stands for: the clock waits while it is ahead (spinning: the processor is not
// given up while interrupts are disabled) and jumps forward when the host has fallen behind,
// since the line has moved on meanwhile. Turning the lock on anchors it at the present moment.
void lockToLine(bool locked);
void meetLine();
// The line's clock in nanoseconds: the host's monotonic clock, or a test's stand-in (null puts
// the host's back). Both the lock and a simulated cable run on it.
using LineClock = uint64_t (*)();
void setLineClock(LineClock clock);
uint64_t lineNanos();
bool lineClockIsHost();
// PIT ticks in nanoseconds and back (rounded down), exact for any span.
inline uint64_t ticksToNanos(uint64_t ticks) {
    return ticks / PIT_HZ * 1000000000ULL + (ticks % PIT_HZ) * 1000000000ULL / PIT_HZ;
}
inline uint64_t nanosToTicks(uint64_t nanos) {
    return nanos / 1000000000ULL * PIT_HZ + (nanos % 1000000000ULL) * PIT_HZ / 1000000000ULL;
}
// A count of units of 1/rate seconds (samples, T-states) in PIT ticks, and back, each rounded to
// the nearest, with no overflow for any count a tape can hold.
inline uint64_t unitsToTicks(uint64_t count, uint64_t rate) {
    return count / rate * PIT_HZ + ((count % rate) * PIT_HZ + rate / 2) / rate;
}
inline uint64_t ticksToUnits(uint64_t ticks, uint64_t rate) {
    return ticks / PIT_HZ * rate + ((ticks % PIT_HZ) * rate + PIT_HZ / 2) / PIT_HZ;
}

void resetClock();

} // namespace pc
