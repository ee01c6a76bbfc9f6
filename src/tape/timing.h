// The timer, port and border primitives under the tape reader and writer. Every operation is a
// sequence of port accesses on the bus; all times are PIT input ticks (1,193,182 a second).
#pragma once

#include <cstdint>

extern uint16_t lptDataPort;
extern uint16_t lptStatusPort;
extern uint8_t inputLevel;
extern uint16_t halfPeriod;
extern uint8_t turboMode;

constexpr uint16_t EDGE_TIMEOUT = 2145;
constexpr uint16_t SETTLE_TICKS = 84;
constexpr uint16_t TRAILER_HALF = 715;
constexpr uint16_t PILOT_RUN = 500;
// The I/O recovery delay put before every access to the PIT or to port 0x61, in ticks: two short
// jumps on an AT-class processor, about 3.4 us. A timer read is then 15 ticks and a poll of the
// input 16, so an edge is timed to within 16 ticks. The delay also keeps a latch from landing on
// the very tick at which the counter reloads.
constexpr uint16_t IO_RECOVERY_TICKS = 4;
// A timer read: the latch command and the two count reads, each after the recovery delay.
constexpr uint16_t TIMER_READ_TICKS = 3 * (IO_RECOVERY_TICKS + 1);
// The time a half-period wait spends after the latch that finds it over: the rest of that read
// (its two count reads) and the restart (three accesses to port 0x61), up to the tick at which
// the counter reloads. The caller's level change falls on that tick. The wait ends this much
// early, so a written half-period is more than its value by at most one timer read.
constexpr uint16_t HALF_PERIOD_END_TICKS =
    2 * (IO_RECOVERY_TICKS + 1) + 3 * (IO_RECOVERY_TICKS + 1) + 1;
// The border colours of the tape interface.
constexpr uint8_t BORDER_START = 0x3F;
constexpr uint8_t BORDER_DATA = 0x1B;

struct TapeTiming {
    uint16_t PILOT_HALF;
    uint16_t SYNC_HALF;
    uint16_t ZERO_HALF;
    uint16_t ONE_HALF;
    uint16_t PILOT_MIN_PERIOD;
    uint16_t SYNC_MAX_HALF;
    uint16_t ONE_MIN_PERIOD;
};
extern const TapeTiming NORMAL_TIMING;
extern const TapeTiming TURBO_TIMING;
const TapeTiming& currentTiming(); // by turboMode

struct EdgeWait {
    uint16_t elapsed;
    bool timedOut;
};

void programTimer();
void restartTimer();
void restartAndSample();
uint16_t readTimerCount();
void setTapeOutput(uint8_t level);
void waitHalfPeriod();
EdgeWait waitEdge();
void settleDelay();
uint16_t measurePeriod();
void setBorder(uint8_t value);
bool escPressed();

// Takes the first parallel port's base from BIOS word 0040:0008 into lptDataPort (the status
// register is the next port). Called once by the start-up.
void captureParallelPort();
// False when the BIOS reports no first parallel port (base 0): the primitives then touch none of
// its ports (0 and 1 belong to the DMA controller), and the reader and the writer return
// TAPE_ABORTED at once, touching no port at all. The tape commands test it first and say so.
bool tapePortPresent();

// Puts the tape interface's state back to how the program starts (the shell gathers every part's
// reset).
void resetTapeState();
