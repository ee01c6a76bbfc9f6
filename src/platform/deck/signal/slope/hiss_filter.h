// The slope comparator's low-pass: cuts the hiss above the tape's band, two one-pole stages.
//
// The tape's fundamentals lie between 0.8 kHz (pilot) and 5.9 kHz (the double-speed sync); each
// stage's cut-off sits above them (7 kHz), or below the Nyquist frequency at low sample rates. The
// delay it adds is nearly the same for every edge, so the half-periods keep their lengths. (The
// level comparator's low-pass, signal/low_pass.h, does the same job at its own cut-off and in its
// own arithmetic; each comparator's thresholds were set with its own, and one filter for both
// moves edges of either by a tick.)
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace pc {

class HissFilter {
  public:
    explicit HissFilter(uint32_t sampleRate) {
        constexpr double PI = 3.14159265358979323846;
        const double cutoffHz = std::min(CUTOFF_HZ, NYQUIST_SHARE * double(sampleRate));
        k_ = float(1.0 - std::exp(-2.0 * PI * cutoffHz / double(sampleRate)));
    }

    // Starts both stages at the first sample's level.
    void prime(float x) { s1_ = s2_ = x; }

    // Takes a block of samples and hands on the filtered ones (out may be in).
    void feed(const float* in, size_t count, float* out) {
        float s1 = s1_, s2 = s2_;
        const float k = k_;
        for (size_t i = 0; i < count; ++i) {
            s1 += (in[i] - s1) * k;
            s2 += (s1 - s2) * k;
            out[i] = s2;
        }
        s1_ = s1;
        s2_ = s2;
    }

  private:
    static constexpr double CUTOFF_HZ = 7000.0;
    static constexpr double NYQUIST_SHARE = 0.3; // of the sample rate
    float k_ = 1.0f;
    float s1_ = 0.0f;
    float s2_ = 0.0f;
};

} // namespace pc
