// Removes the energy below the tape signal's band: a one-pole high-pass.
//
// The tape's fundamentals lie between 0.8 kHz (the pilot) and 2 kHz (a 0-bit); pink hiss, hum
// and a wandering baseline put most of their energy far below that. A one-pole high-pass passes a
// square wave's jumps whole and lets each half droop back towards the middle without crossing
// it, so no edge moves; what it takes away is the rumble under the signal.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace pc {

class HighPass {
  public:
    HighPass(uint32_t sampleRate, double cutoffHz) {
        constexpr double PI = 3.14159265358979323846;
        a_ = float(std::exp(-2.0 * PI * cutoffHz / double(sampleRate)));
    }

    // Starts at the first sample's level, so that a recording's offset is no step.
    void prime(float x) { last_ = x; }

    // Takes a block of samples and hands on the high-passed ones (out may be in).
    void feed(const float* in, size_t count, float* out) {
        const float a = a_;
        float y = y_, last = last_;
        for (size_t i = 0; i < count; ++i) {
            const float x = in[i];
            y = a * (y + x - last);
            last = x;
            out[i] = y;
        }
        y_ = y;
        last_ = last;
    }

  private:
    float a_ = 1.0f;
    float y_ = 0.0f;
    float last_ = 0.0f;
};

} // namespace pc
