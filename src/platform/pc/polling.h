// Fast-forward of the tape code's polling loops. A loop that polls channel 2 (and perhaps the
// tape input) tells the machine, before each pass, what one pass does and which values keep it
// going; where the machine can tell that a number of whole passes would neither end the loop nor
// meet anything else (a change of the input, the clock's slow path), it lets that time pass at
// once. The caller then runs its next pass itself, port by port, and finds every count, level
// and tick as spinning would have left them.
#pragma once

#include <cstdint>

namespace pc {

// One pass of a polling loop: a timer read (the counter-latch command to port 0x43, then two
// reads of port 0x42, each access after `recoveryTicks` of I/O recovery), then, when
// `statusPort` is not 0, one read of that port with no delay before it.
//
// The pass keeps the loop going while the latched count lies in the window of `countWindow`
// counts that begins at `firstCount` (modulo 65536), and, with a status read, while the status
// masked by `statusMask` equals `statusLevel`.
struct PollLoop {
    uint16_t recoveryTicks = 0;
    uint16_t statusPort = 0;
    uint8_t statusMask = 0;
    uint8_t statusLevel = 0;
    uint16_t firstCount = 0;
    uint32_t countWindow = 0; // 1 to 65536
};

// Set from MachineConfig::fastPolling at reset.
extern bool pollingFastForward;
uint64_t skipPollsNow(const PollLoop& loop);

// Lets the passes of `loop` that are sure to keep it going pass at once, and returns how many
// did (0 when the port-by-port path is chosen, or the ports are not the emulated timer and tape
// input).
inline uint64_t skipPolls(const PollLoop& loop) {
    return pollingFastForward ? skipPollsNow(loop) : 0;
}

// Whole passes skipped since the program started (for tests and benchmarks).
uint64_t skippedPolls();

// Fast-forward of a search loop that repeats itself: the tape reader's search for a pilot on an
// input with no pilot (a long pulse, a silence). Each pass waits for an edge (polling the timer
// and the input, with skipPolls' help) and reads the keyboard; once a wait has timed out, the
// next ones time out at once until the timer wraps, so the passes are short, hundreds in every
// wrap of the timer: a pulse of minutes took millions of passes.
//
// The loop calls this at the top of a pass with `state`, all that it keeps of its own besides
// the timer, and the time-out of its waits (ticks since the timer's restart). Its passes must
// read only the timer, the tape input and the keyboard port, and write nothing but the timer's
// latch command. Two things repeat, and as many repeats as end before the front end's next event
// pass at once, leaving the loop as spinning would have:
// - within a wrap of the timer, a pass that begins timed out: it times out at once, takes the
//   same time as the last one (which began so too) and looks at nothing that changes; so does
//   every one that ends before the wrap;
// - across wraps: once in every wrap the machine takes note of the loop's top; found again in
//   the same state, at the same count of the timer, with nothing written and the input's level
//   and the keyboard's code as they were, the passes since repeat, period for period, until the
//   input changes.
// Returns the ticks skipped.
uint64_t skipRepeatsNow(uint32_t state, uint32_t timeoutTicks);
inline uint64_t skipRepeats(uint32_t state, uint32_t timeoutTicks) {
    return pollingFastForward ? skipRepeatsNow(state, timeoutTicks) : 0;
}
// Ticks skipped in whole repeats since the program started (for tests and benchmarks).
uint64_t skippedRepeats();

// Forgets the loops' tops seen so far (the machine's reset).
void resetPolling();

} // namespace pc
