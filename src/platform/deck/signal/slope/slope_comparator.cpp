#include "platform/deck/signal/slope/slope_comparator.h"

#include <algorithm>
#include <cmath>

namespace pc {
namespace {

constexpr double PI = 3.14159265358979323846;

// Samples in `seconds`, at least `least`.
uint64_t samplesIn(double seconds, uint32_t sampleRate, uint64_t least = 1) {
    return std::max(least, uint64_t(std::lround(seconds * double(sampleRate))));
}

} // namespace

HissFilter::HissFilter(uint32_t sampleRate) {
    // The tape's fundamentals lie between 0.8 kHz (pilot) and 5.9 kHz (the double-speed sync);
    // each stage's cut-off sits above them, or below the Nyquist frequency at low sample rates.
    constexpr double CUTOFF_HZ = 7000.0;
    double cutoffHz = std::min(CUTOFF_HZ, 0.3 * double(sampleRate));
    k_ = float(1.0 - std::exp(-2.0 * PI * cutoffHz / double(sampleRate)));
}

EdgeFinder::EdgeFinder(uint32_t sampleRate) : ring_(RING_SIZE, 0.0f) {
    // The step detector's half-window: short against the shortest half-period worth reading (the
    // double-speed sync, 85 us), long enough to average hiss over a few samples.
    constexpr double STEP_S = 0.000045;
    // The wide window spans about one normal-speed pilot period centred on the edge; the near
    // one half a millisecond, short enough to follow a dull pulse that never reaches the
    // baseline, long enough to see past ringing.
    constexpr double MEAN_HALF_WINDOW_S = 0.0006;
    constexpr double NEAR_HALF_WINDOW_S = 0.00025;
    // A half-period longer than any of a block's (the pilot's, 0.62 ms) ends the watch of the
    // level after an edge, so the last edge of a block is not kept waiting.
    constexpr double TIMEOUT_S = 0.0015;
    // How long the signal's level is remembered through a gap between blocks.
    constexpr double MEMORY_S = 2.0;
    stepSamples_ = samplesIn(STEP_S, sampleRate);
    // A click: the signal jumps and comes back sooner than the shortest half-period worth
    // reading (85 us), and never within one sample.
    constexpr double CLICK_S = 0.00007;
    clickSamples_ = std::max(CLICK_S * double(sampleRate), 1.05);
    meanSamples_ = samplesIn(MEAN_HALF_WINDOW_S, sampleRate, 2);
    nearSamples_ = samplesIn(NEAR_HALF_WINDOW_S, sampleRate, 1);
    timeoutSamples_ = samplesIn(TIMEOUT_S, sampleRate, 2);
    quietSamples_ = timeoutSamples_;
    decay_ = float(std::exp(-1.0 / (MEMORY_S * double(sampleRate))));
}

float EdgeFinder::stepAt(uint64_t index) const {
    float after = 0.0f, before = 0.0f;
    for (uint64_t k = 0; k < stepSamples_; ++k) {
        after += at(index + k);
        before += at(index - 1 - k);
    }
    return (after - before) / float(stepSamples_);
}

float EdgeFinder::localMean(uint64_t index, uint64_t halfWindow) const {
    uint64_t from = index > halfWindow ? index - halfWindow : 0;
    uint64_t to = std::min(index + halfWindow, newest_);
    float sum = 0.0f;
    for (uint64_t k = from; k <= to; ++k) {
        sum += at(k);
    }
    return sum / float(to - from + 1);
}

double EdgeFinder::crossing(const Candidate& candidate, float level) const {
    const double peak = candidate.position;
    double best = -1.0;
    for (uint64_t k = candidate.index - stepSamples_; k <= candidate.index + stepSamples_; ++k) {
        float a = at(k - 1) - level, b = at(k) - level;
        if (candidate.sign > 0 ? a <= 0.0f && b > 0.0f : a >= 0.0f && b < 0.0f) {
            double where = double(k) - 1.0 + double(a / (a - b));
            if (best < 0.0 || std::abs(where - peak) < std::abs(best - peak)) {
                best = where;
            }
        }
    }
    return best;
}

void EdgeFinder::closeLeg() {
    legOpen_ = false;
    Candidate candidate;
    candidate.sign = legSign_;
    candidate.index = legAt_;
    candidate.step = legPeak_;
    // Between samples, for now: the parabola through the steps around the peak.
    float s0 = stepAt(legAt_ - 1), s1 = stepAt(legAt_), s2 = stepAt(legAt_ + 1);
    float den = s0 - 2.0f * s1 + s2;
    double offset = den != 0.0f ? 0.5 * double(s0 - s2) / double(den) : 0.0;
    offset = std::clamp(offset, -0.5, 0.5);
    candidate.position = double(legAt_) - 0.5 + offset;
    if (queueTail_ - queueHead_ == QUEUE_SIZE) {
        ++queueHead_; // only a wildly noisy stretch gets here: its oldest candidate goes
    }
    queue_[queueTail_ % QUEUE_SIZE] = candidate;
    ++queueTail_;
}

SlopeComparator::SlopeComparator(uint32_t sampleRate)
    : guard_(sampleRate), hiss_(sampleRate), edges_(sampleRate) {}

void SlopeComparator::feed(const float* samples, size_t count, uint64_t firstIndex,
                           std::vector<double>& edges) {
    auto onEdge = [&edges](double at) { edges.push_back(at); };
    for (size_t i = 0; i < count; ++i) {
        float x = 0.0f;
        if (!guard_(samples[i], x)) {
            continue;
        }
        if (!primed_) {
            primed_ = true;
            hiss_.prime(x);
        }
        const float noise = noise_(x);
        edges_.setNoise(noise, noise_.known());
        edges_.push(hiss_(x), firstIndex + i - 1, onEdge);
    }
}

} // namespace pc
