// The writer's half-periods as they reach the output line, which the image sink recognises its
// blocks by. They are the tape part's own timing (a test holds the two together).
#pragma once

#include <cstdint>

namespace pc {

// The writer's half-periods, in ticks, for each speed. A half-period comes out longer than its
// value by 12 to 17 ticks: the read that sees it pass and the timer's restart. A run longer than
// its value by more than HALF_MIN_EXCESS_TICKS and at most HALF_MAX_EXCESS_TICKS is that
// half-period; the windows of one speed do not overlap.
struct WriterHalves {
    uint16_t pilot, sync, zero, one;
};
constexpr WriterHalves NORMAL_HALVES = {715, 203, 298, 597};
constexpr WriterHalves TURBO_HALVES = {357, 101, 149, 298};
constexpr uint32_t HALF_MIN_EXCESS_TICKS = 0;
constexpr uint32_t HALF_MAX_EXCESS_TICKS = 56;

inline bool isWriterHalf(uint32_t run, uint16_t value) {
    return run > value + HALF_MIN_EXCESS_TICKS && run <= value + HALF_MAX_EXCESS_TICKS;
}

} // namespace pc
