// Cuts the hiss above the tape signal's band: a gentle two-pole low-pass (two one-pole stages), a
// stage of the level comparator and a part of the slope comparator's step finder.
//
// The tape signal's fundamentals lie between 0.8 kHz (the pilot) and 5.9 kHz (the double-speed
// sync); hiss spreads up to the Nyquist frequency. The cut-off sits above the tape's band, or
// below the Nyquist frequency at low sample rates, so the delay it adds is nearly the same for
// every edge and the half-periods keep their lengths.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace pc {

class LowPass {
  public:
    // Each comparator's thresholds were set with its own cut-off and its own rounding of the
    // same filter; the other moves some of its edges by a tick, so each keeps its own.
    struct Setting {
        double cutoffHz;
        double nyquistShare; // the highest cut-off, of the sample rate
        bool blend;          // s = s (1 - a) + x a, rather than s += (x - s) a
    };
    static constexpr Setting LEVEL = {6000.0, 0.45, true};
    static constexpr Setting SLOPE = {7000.0, 0.3, false};

    LowPass(uint32_t sampleRate, const Setting& setting) : blend_(setting.blend) {
        constexpr double PI = 3.14159265358979323846;
        const double cutoffHz =
            std::min(setting.cutoffHz, setting.nyquistShare * double(sampleRate));
        a_ = float(1.0 - std::exp(-2.0 * PI * cutoffHz / double(sampleRate)));
    }

    // Starts both stages at the first sample's level, so that a recording's offset is no step.
    void prime(float x) { s1_ = s2_ = x; }

    // Takes the next sample and hands on the low-passed one (where the low-pass runs sample by
    // sample beside other work).
    float next(float x) {
        if (blend_) {
            s1_ = s1_ * (1.0f - a_) + x * a_;
            s2_ = s2_ * (1.0f - a_) + s1_ * a_;
        } else {
            s1_ += (x - s1_) * a_;
            s2_ += (s1_ - s2_) * a_;
        }
        return s2_;
    }

    // Takes a block of samples and hands on the low-passed ones (out may be in).
    void feed(const float* in, size_t count, float* out) {
        const float a = a_, b = 1.0f - a_;
        float s1 = s1_, s2 = s2_;
        if (blend_) {
            for (size_t i = 0; i < count; ++i) {
                s1 = s1 * b + in[i] * a;
                s2 = s2 * b + s1 * a;
                out[i] = s2;
            }
        } else {
            for (size_t i = 0; i < count; ++i) {
                s1 += (in[i] - s1) * a;
                s2 += (s1 - s2) * a;
                out[i] = s2;
            }
        }
        s1_ = s1;
        s2_ = s2;
    }

  private:
    bool blend_;
    float a_ = 1.0f;
    float s1_ = 0.0f;
    float s2_ = 0.0f;
};

} // namespace pc
