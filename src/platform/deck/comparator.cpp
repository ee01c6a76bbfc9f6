#include "platform/deck/comparator.h"

#include <algorithm>
#include <cmath>

namespace pc {
namespace {

// Factor of a one-pole smoother with this time constant, applied once per `every` samples.
float smoothing(double seconds, uint32_t sampleRate, unsigned every = 1) {
    return float(1.0 - std::exp(-double(every) / (seconds * double(sampleRate))));
}

} // namespace

Comparator::Comparator(uint32_t sampleRate)
    : guard_(sampleRate), equaliser_(sampleRate, GROUP), hissBox_(sampleRate), mender_(sampleRate) {
    constexpr double PI = 3.14159265358979323846;
    // The low-pass passes the tape signal's band (its fundamentals lie at 0.7-4 kHz; the delay
    // it adds is the same for every edge) and cuts the hiss above it.
    double cutoffHz = std::min(6000.0, 0.45 * double(sampleRate));
    lowPass_ = float(1.0 - std::exp(-2.0 * PI * cutoffHz / double(sampleRate)));
    attack_ = smoothing(0.001, sampleRate, GROUP);
    release_ = smoothing(0.05, sampleRate, GROUP);
    holdDecay_ = 1.0f - smoothing(3.0, sampleRate, GROUP);
    floor_ = 0.001f;
    // A low hysteresis keeps short pulses that a dull recording leaves small; the held swing it
    // is taken of keeps the gaps quiet all the same, and a noisy recording's band is set by its
    // hiss instead. The same at every sample rate: at 8 kHz a dull recording's short halves are
    // two small samples, and a higher band lost them.
    hysteresis_ = 0.1f;
    // Where a hiss is measured, the band is kept out of it: the median sample-to-sample change
    // is about the hiss's level after the low-pass, and 0.6 of it keeps a band that noise
    // crosses only with the signal.
    noiseBand_ = 0.6f;
    // Below 16 kHz an edge takes a sample or two and a drooping half cannot be told from it.
    driftRatio_ = sampleRate >= 16000 ? 0.3f : 0.0f;
    // Shorter than the shortest half-period worth reading (85 us), longer than a click; and
    // more than one sample, so that a click one sample wide never counts. Below 16 kHz the
    // sync's second half (210 us) may be above the band for a single sample: a change is taken
    // at the very sample that crossed.
    minWidth_ = sampleRate < 16000 ? 0.0 : std::max(0.000045 * double(sampleRate), 1.05);
    // A jump out of the band is looked for over the last 80 us: longer than a sharp edge takes,
    // shorter than the shortest half-period worth reading.
    jumpSamples_ =
        std::clamp<uint64_t>(uint64_t(std::lround(0.00008 * double(sampleRate))), 3, RECENT - 4);
}

float Comparator::steepest(uint64_t n, float direction, uint64_t& at) const {
    float best = 0.0f;
    at = n;
    for (uint64_t k = n + 1 - jumpSamples_; k <= n; ++k) {
        float change = (recent_[k % RECENT] - recent_[(k - 1) % RECENT]) * direction;
        if (change > best) {
            best = change;
            at = k;
        }
    }
    return best;
}

double Comparator::jumpAt(uint64_t n, float direction, float best, uint64_t bestAt,
                          float crossingSlope, double crossing) const {
    // Much steeper: the crossing was the slow drift of a drooping half.
    constexpr float STEEPER = 3.0f;
    if (best <= STEEPER * crossingSlope) {
        return crossing;
    }
    // Between samples bestAt - 1 and bestAt; the parabola through the changes around it.
    double offset = 0.0;
    if (bestAt < n) {
        float before =
            (recent_[(bestAt - 1) % RECENT] - recent_[(bestAt - 2) % RECENT]) * direction;
        float after = (recent_[(bestAt + 1) % RECENT] - recent_[bestAt % RECENT]) * direction;
        float den = before - 2.0f * best + after;
        offset =
            den != 0.0f ? std::clamp(0.5 * double(before - after) / double(den), -0.5, 0.5) : 0.0;
    }
    return double(bestAt) - 0.5 + offset;
}

void Comparator::measureHiss(size_t kept) {
    // Every 8th change is plenty for a median, and a block of a few hundred samples (a live
    // input's) still gives one.
    constexpr size_t STRIDE = 8;
    constexpr size_t LEAST = 16;
    changes_.clear();
    for (size_t i = 1; i < kept; i += STRIDE) {
        changes_.push_back(std::fabs(guarded_[i] - guarded_[i - 1]));
    }
    if (changes_.size() < LEAST) {
        return;
    }
    auto middle = changes_.begin() + long(changes_.size() / 2);
    std::nth_element(changes_.begin(), middle, changes_.end());
    // A block's median follows the last ones', so one odd block moves it only halfway.
    noise_ = measured_ ? 0.5f * (noise_ + *middle) : *middle;
    measured_ = true;
}

void Comparator::updateLevels() {
    high_ += (groupHigh_ - high_) * (groupHigh_ > high_ ? attack_ : release_);
    low_ += (groupLow_ - low_) * (groupLow_ < low_ ? attack_ : release_);
    float swing = 0.5f * (high_ - low_);
    held_ = std::max(held_ * holdDecay_, swing);
    mid_ = 0.5f * (high_ + low_);
    // The held swing keeps the hysteresis up through the gaps between blocks, so that hiss and
    // clicks there do not switch the comparator.
    // Averaged, the hiss left is small enough for a narrower band still.
    band_ = std::max(std::max((averaging_ ? hissHysteresis_ : hysteresis_) * held_,
                              (averaging_ ? hissNoiseBand_ : noiseBand_) * noise_),
                     floor_);
}

} // namespace pc
