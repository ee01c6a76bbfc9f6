// The timer, port and border primitives under the tape reader and writer.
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
// False when the BIOS reports no first parallel port (base 0): the tape code must then touch
// no port of it.
bool tapePortPresent();
