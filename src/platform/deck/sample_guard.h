// The first stage of both comparators: samples that cannot be signal are replaced before they can
// enter any filter state.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pc {

// Replaces a sample that cannot be signal: not a number, infinite, or far beyond both its
// neighbours and the level of the recording just before it (a bit error in a float file, a
// scratch on a digitised tape). Such a sample would otherwise ring through the filters or stay in
// their state for good. A non-number becomes the sample before it; a lone spike the mean of its
// neighbours. Judging a sample by the one after it delays the signal by one sample. A signal
// that starts loud after silence passes (its second sample is as loud as its first), and so does
// a peak between two small samples of a loud signal at a low sample rate.
class SampleGuard {
  public:
    explicit SampleGuard(uint32_t sampleRate)
        : decay_(float(std::exp(-1.0 / (PEAK_HOLD_S * double(sampleRate))))) {}

    // Takes the next sample; gives the one before it, cleaned (false for the very first).
    bool operator()(float x, float& previous) {
        if (!std::isfinite(x)) {
            x = held_;
        }
        x = x > LIMIT ? LIMIT : x < -LIMIT ? -LIMIT : x;
        if (!started_) {
            started_ = true;
            held_ = before_ = x;
            return false;
        }
        float h = held_;
        float magnitude = std::fabs(h);
        float around = std::max(std::fabs(before_), std::fabs(x));
        if (magnitude > OUTLIER_RATIO * around + FLOOR &&
            magnitude > OUTLIER_RATIO * peak_ + FLOOR) {
            h = 0.5f * (before_ + x);
            magnitude = std::fabs(h);
        }
        peak_ = std::max(magnitude, peak_ * decay_);
        before_ = h;
        held_ = x;
        previous = h;
        return true;
    }

  private:
    static constexpr float OUTLIER_RATIO = 8.0f; // of the larger neighbour and the recent peak
    static constexpr float FLOOR = 0.01f;        // of full scale
    static constexpr float LIMIT = 16.0f;        // of full scale: beyond any real recording
    static constexpr double PEAK_HOLD_S = 0.005; // the recent peak's memory
    float decay_;
    float peak_ = 0.0f;
    bool started_ = false;
    float held_ = 0.0f;
    float before_ = 0.0f;
};

} // namespace pc
