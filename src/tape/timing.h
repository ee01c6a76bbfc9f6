// The timer, port and border primitives under the tape reader and writer. Every operation is a
// sequence of port accesses on the bus; all times are PIT input ticks (1,193,182 a second).
#pragma once

#include "platform/pc/clock.h"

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
// The I/O recovery delay put before every access to the PIT or to port 0x61, and the port
// access itself, take what the virtual PC charges for them: one tick each (pc/clock.h). A timer
// read is then 6 ticks and a poll of the input 7, so an edge is timed to within 7 ticks.
constexpr uint16_t IO_RECOVERY_TICKS = pc::IO_RECOVERY_TICKS;
// A timer read: the latch command and the two count reads, each after the recovery delay.
constexpr uint16_t TIMER_READ_TICKS = 3 * (pc::IO_RECOVERY_TICKS + pc::PORT_ACCESS_TICKS);
// From the latch that finds a half-period over to the reload of the restart that follows, the
// tick on which the writer's next level change falls: the latch, the rest of that read (two count
// reads) and the restart (three accesses to port 0x61, each after its recovery delay; the counter
// reloads as the last one ends). A written half-period is longer than its value by more than
// this, and by at most one more timer read.
constexpr uint16_t HALF_PERIOD_END_TICKS =
    pc::PORT_ACCESS_TICKS + 5 * (pc::IO_RECOVERY_TICKS + pc::PORT_ACCESS_TICKS);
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
// At the top of a pass of the reader's pilot search that starts the count again, with the
// border it shows: a search that finds nothing repeats itself with the timer (each pass a
// measurement and an Esc test), and the machine may let whole rounds of it pass at once.
void searchRepeats(uint8_t border);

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
