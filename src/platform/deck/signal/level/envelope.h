// A part of the level slicer (level_slicer.h): follows the signal's upper and lower levels, and
// gives the slicer the middle between them and the band around it.
//
// The middle is the signal's DC level, so offsets, hum and a wandering baseline do not move the
// edges (it follows within 50 ms). The distance between the levels sets the band's width, so weak
// and loud recordings switch alike; a slowly decaying hold of that swing keeps the band up
// through the gaps between blocks, so that hiss and clicks there do not switch the slicer. The
// band is never narrower than the hiss. The levels move once per group of samples, on the
// group's extremes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pc {

class Envelope {
  public:
    // groupSamples: how many samples each group covers (endGroup).
    Envelope(uint32_t sampleRate, unsigned groupSamples)
        : attack_(smoothing(ATTACK_S, sampleRate, groupSamples)),
          release_(smoothing(RELEASE_S, sampleRate, groupSamples)),
          holdDecay_(1.0f - smoothing(HOLD_S, sampleRate, groupSamples)) {}

    // The first sample's level; noise is the hiss's level, averaging whether it is averaged out.
    void prime(float x, float noise, bool averaging) {
        high_ = low_ = groupHigh_ = groupLow_ = x;
        update(noise, averaging);
    }

    // Takes a sample of the equalised signal.
    void feed(float y) {
        groupHigh_ = y > groupHigh_ ? y : groupHigh_;
        groupLow_ = y < groupLow_ ? y : groupLow_;
    }

    // The group has ended with sample y: the levels move, and the middle and the band with them.
    void endGroup(float y, float noise, bool averaging) {
        update(noise, averaging);
        groupHigh_ = groupLow_ = y;
    }

    float middle() const { return middle_; }
    float band() const { return band_; }      // the band's half-width around the middle
    float heldSwing() const { return held_; } // half the swing, held through the gaps

  private:
    // Factor of a one-pole smoother with this time constant, applied once per `every` samples.
    static float smoothing(double seconds, uint32_t sampleRate, unsigned every) {
        return float(1.0 - std::exp(-double(every) / (seconds * double(sampleRate))));
    }

    void update(float noise, bool averaging) {
        high_ += (groupHigh_ - high_) * (groupHigh_ > high_ ? attack_ : release_);
        low_ += (groupLow_ - low_) * (groupLow_ < low_ ? attack_ : release_);
        const float swing = 0.5f * (high_ - low_);
        held_ = std::max(held_ * holdDecay_, swing);
        middle_ = 0.5f * (high_ + low_);
        // Averaged, the hiss left is small enough for a narrower band still.
        band_ = std::max(std::max((averaging ? HISS_HYSTERESIS : HYSTERESIS) * held_,
                                  (averaging ? HISS_NOISE_BAND : NOISE_BAND) * noise),
                         FLOOR);
    }

    static constexpr double ATTACK_S = 0.001;
    static constexpr double RELEASE_S = 0.05;
    static constexpr double HOLD_S = 3.0; // the held swing's decay
    // Of the held half swing. A low hysteresis keeps short pulses that a dull recording leaves
    // small; the held swing it is taken of keeps the gaps quiet all the same, and a noisy
    // recording's band is set by its hiss instead. The same at every sample rate: at 8 kHz a dull
    // recording's short halves are two small samples, and a higher band lost them.
    static constexpr float HYSTERESIS = 0.1f;
    // Of the hiss's level: the median sample-to-sample change is about the hiss's level after the
    // low-pass, and 0.6 of it keeps a band that noise crosses only with the signal.
    static constexpr float NOISE_BAND = 0.6f;
    // Averaged out, the mean leaves about half the hiss the low-pass alone leaves (and the
    // heaviest hiss reads best from 0.1 to 0.2, with the held swing's share halved too).
    static constexpr float HISS_NOISE_BAND = 0.15f;
    static constexpr float HISS_HYSTERESIS = 0.05f;
    static constexpr float FLOOR = 0.001f; // of full scale

    float attack_;
    float release_;
    float holdDecay_;
    float high_ = 0.0f;
    float low_ = 0.0f;
    float held_ = 0.0f;
    float groupHigh_ = 0.0f;
    float groupLow_ = 0.0f;
    float middle_ = 0.0f;
    float band_ = 0.0f;
};

} // namespace pc
