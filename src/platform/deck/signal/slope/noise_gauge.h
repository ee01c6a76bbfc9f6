// The slope comparator's hiss gauge: the hiss's level, sample by sample, so that the step finder
// tells a step of the signal from a ripple of the hiss.
//
// The level is the median of the change from one sample to the next, which the tape signal (its
// edges are a few samples in hundreds) hardly moves, followed in small steps up or down. (The
// level comparator's gauge, signal/hiss_gauge.h, takes the same median block by block, which its
// band and its modes want; the step finder judges each step by the level at that very sample.)
#pragma once

#include <cstddef>

namespace pc {

class NoiseGauge {
  public:
    // Takes a block of samples and hands on the hiss's level at each; returns how many of the
    // first of them come while the gauge still warms up (it finds the level in large steps over
    // its first WARM_UP_SAMPLES samples: those are guesses).
    size_t feed(const float* in, size_t count, float* levels) {
        const size_t warming = seen_ >= WARM_UP_SAMPLES ? 0 : WARM_UP_SAMPLES - 1 - seen_;
        size_t i = 0;
        for (; i < count && seen_ < WARM_UP_SAMPLES; ++i, ++seen_) {
            levels[i] = next(in[i], WARM_UP_STEP, 1.0f / WARM_UP_STEP);
        }
        // Past the warm-up: the same steps, in registers, and chosen without a branch (a change
        // is above the median about half the time, which no branch predictor guesses).
        static constexpr float FACTORS[2] = {1.0f / STEP, STEP};
        float last = last_, median = median_;
        for (; i < count; ++i) {
            float change = in[i] - last;
            last = in[i];
            change = change < 0 ? -change : change;
            median *= FACTORS[change > median];
            median = median < FLOOR ? FLOOR : median;
            levels[i] = median;
        }
        last_ = last;
        median_ = median;
        return warming < count ? warming : count;
    }

  private:
    float next(float x, float up, float down) {
        float change = x - last_;
        last_ = x;
        change = change < 0 ? -change : change;
        median_ *= change > median_ ? up : down;
        median_ = median_ < FLOOR ? FLOOR : median_;
        return median_;
    }

    static constexpr float STEP = 1.01f;
    static constexpr float WARM_UP_STEP = 1.2f;
    static constexpr unsigned WARM_UP_SAMPLES = 128;
    static constexpr float FLOOR = 1e-6f;
    float last_ = 0.0f;
    float median_ = FLOOR;
    unsigned seen_ = 0;
};

} // namespace pc
