// Where a recording's samples become the deck's ticks and back: the one conversion between sample
// positions (fractional, from the recording's start) and PIT ticks, exact for any length of
// recording (whole seconds are counted apart, so nothing drifts). Whole counts of samples or
// T-states convert with pc/clock.h's unitsToTicks and ticksToUnits.
#pragma once

#include "platform/pc/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pc {

// The Spectrum's clock, the unit of a tape image's pulses.
constexpr uint32_t SPECTRUM_T_STATES_HZ = 3500000;

// The tick nearest a sample position (a negative one is the recording's start).
inline uint64_t sampleToTick(double position, uint32_t rate) {
    position = std::max(position, 0.0);
    const double whole = std::floor(position);
    const uint64_t index = uint64_t(whole);
    const double within =
        (double(index % rate) + (position - whole)) * double(PIT_HZ) / double(rate);
    return index / rate * PIT_HZ + uint64_t(within + 0.5);
}

// The sample position of a tick.
inline double tickToSample(uint64_t tick, uint32_t rate) {
    const uint64_t whole = tick / PIT_HZ * rate + (tick % PIT_HZ) * rate / PIT_HZ;
    const uint64_t rest = (tick % PIT_HZ) * rate % PIT_HZ;
    return double(whole) + double(rest) / double(PIT_HZ);
}

} // namespace pc
