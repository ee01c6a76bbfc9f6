// A part of the step finder (step_finder.h): the hiss's level, sample by sample, so that it tells
// a step of the signal from a ripple of the hiss.
//
// The level is the median of the change from one sample to the next, which the tape signal (its
// edges are a few samples in hundreds) hardly moves, followed in small steps up or down. (The
// level comparator's gauge, signal/hiss_gauge.h, takes the same median block by block, which its
// band and its modes want; the step finder judges each step by the level at that very sample.)
#pragma once

namespace pc {

class NoiseGauge {
  public:
    // Takes the next sample and hands on the hiss's level.
    float next(float x) {
        float change = x - last_;
        last_ = x;
        change = change < 0 ? -change : change;
        // Large steps while it finds the level at the start, small ones after; the step up or
        // down chosen without a branch (a change is above the median about half the time,
        // which no branch predictor guesses).
        const float* factor = seen_ < WARM_UP_SAMPLES ? WARM_UP_FACTORS : FACTORS;
        seen_ += seen_ < WARM_UP_SAMPLES;
        median_ *= factor[change > median_];
        median_ = median_ < FLOOR ? FLOOR : median_;
        return median_;
    }
    // Whether the level is found: the first WARM_UP_SAMPLES levels are guesses.
    bool known() const { return seen_ >= WARM_UP_SAMPLES; }

  private:
    static constexpr float STEP = 1.01f;
    static constexpr float WARM_UP_STEP = 1.2f;
    static constexpr unsigned WARM_UP_SAMPLES = 128;
    static constexpr float FLOOR = 1e-6f;
    static constexpr float FACTORS[2] = {1.0f / STEP, STEP}; // down, up
    static constexpr float WARM_UP_FACTORS[2] = {1.0f / WARM_UP_STEP, WARM_UP_STEP};
    float last_ = 0.0f;
    float median_ = FLOOR;
    unsigned seen_ = 0;
};

} // namespace pc
