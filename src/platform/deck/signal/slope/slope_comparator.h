// The cassette interface's comparator, in software: audio samples in, level changes out.
//
// A cassette does not give back the square wave that was recorded. The playback head and the
// recorder's amplifiers pass the wave's changes, not its levels: each edge comes back as a jump
// followed by a droop towards the baseline, often with some overshoot and ringing; the baseline
// itself wobbles with dropouts and the recorder's coupling; a dull head rounds the edges off
// until short pulses no longer reach the baseline; and hiss lies over everything. What survives
// all of that is where the signal jumps. So edges are found on the slope, and the level is only
// asked to confirm them:
//
// The stages, in order (signal/comparator.h): the sample guard, then the step finder with its
// parts, the noise gauge and the low-pass. Every time constant is in seconds, so
// every sample rate reads alike. Only changes matter, never the polarity.
#pragma once

#include "platform/deck/signal/comparator.h"
#include "platform/deck/signal/sample_guard.h"
#include "platform/deck/signal/slope/step_finder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class SlopeComparator final : public EdgeComparator {
  public:
    explicit SlopeComparator(uint32_t sampleRate);

    void feed(const float* samples, size_t count, uint64_t firstIndex,
              std::vector<double>& edges) override;
    // The input has ended: this comparator holds no level change back.
    void finish(std::vector<double>&) override {}

  private:
    SampleGuard guard_;
    StepFinder steps_;
    bool primed_ = false;
    std::vector<float> samples_; // a block past the guard
};

} // namespace pc
