// Cuts the hiss above the tape signal's band: a gentle two-pole low-pass (two one-pole stages).
//
// The tape signal's fundamentals lie at 0.7-4 kHz; hiss spreads up to the Nyquist frequency. The
// cut-off sits above the tape's band (6 kHz, or below the Nyquist frequency at low sample rates),
// so the delay it adds is nearly the same for every edge and the half-periods keep their lengths.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace pc {

class LowPass {
  public:
    explicit LowPass(uint32_t sampleRate) {
        constexpr double PI = 3.14159265358979323846;
        const double cutoffHz = std::min(CUTOFF_HZ, NYQUIST_SHARE * double(sampleRate));
        a_ = float(1.0 - std::exp(-2.0 * PI * cutoffHz / double(sampleRate)));
    }

    // Starts both stages at the first sample's level, so that a recording's offset is no step.
    void prime(float x) { s1_ = s2_ = x; }

    // Takes a block of samples and hands on the low-passed ones (out may be in).
    void feed(const float* in, size_t count, float* out) {
        const float a = a_, b = 1.0f - a_;
        float s1 = s1_, s2 = s2_;
        for (size_t i = 0; i < count; ++i) {
            s1 = s1 * b + in[i] * a;
            s2 = s2 * b + s1 * a;
            out[i] = s2;
        }
        s1_ = s1;
        s2_ = s2;
    }

  private:
    static constexpr double CUTOFF_HZ = 6000.0;
    static constexpr double NYQUIST_SHARE = 0.45; // of the sample rate
    float a_ = 1.0f;
    float s1_ = 0.0f;
    float s2_ = 0.0f;
};

} // namespace pc
