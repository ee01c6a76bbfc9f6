// Gauges the hiss, block by block, so that the level comparator can keep its band out of it and
// knows when the hiss is heavy enough to be averaged out and mended.
//
// The hiss's level is taken as the median change from one sample to the next, which the tape
// signal (its edges are a few samples in hundreds) hardly moves. It passes the signal on
// unchanged: what it hands on is the level.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace pc {

class HissGauge {
  public:
    // Takes a block of guarded samples. A block's median follows the last ones', so one odd block
    // moves the level only halfway.
    void feed(const float* samples, size_t count) {
        changes_.clear();
        for (size_t i = 1; i < count; i += STRIDE) {
            changes_.push_back(std::fabs(samples[i] - samples[i - 1]));
        }
        if (changes_.size() < LEAST_CHANGES) {
            return;
        }
        auto middle = changes_.begin() + long(changes_.size() / 2);
        std::nth_element(changes_.begin(), middle, changes_.end());
        level_ = measured_ ? 0.5f * (level_ + *middle) : *middle;
        measured_ = true;
    }

    // Whether a block has given a level yet, and the level (of full scale).
    bool measured() const { return measured_; }
    float level() const { return level_; }

  private:
    // Every 8th change is plenty for a median, and a block of a few hundred samples (a live
    // input's) still gives one.
    static constexpr size_t STRIDE = 8;
    static constexpr size_t LEAST_CHANGES = 16;
    std::vector<float> changes_;
    bool measured_ = false;
    float level_ = 0.0f;
};

} // namespace pc
