#include "platform/deck/signal/slope/step_finder.h"

#include <algorithm>
#include <cmath>

namespace pc {
namespace {

// Samples in `seconds`, at least `least`.
uint64_t samplesIn(double seconds, uint32_t sampleRate, uint64_t least = 1) {
    return std::max(least, uint64_t(std::lround(seconds * double(sampleRate))));
}

} // namespace

StepFinder::StepFinder(uint32_t sampleRate)
    : lowPass_(sampleRate, LowPass::SLOPE), ring_(2 * RING_SIZE, 0.0f) {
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
    stepByPowerOfTwo_ = (stepSamples_ & (stepSamples_ - 1)) == 0;
    stepScale_ = 1.0f / float(stepSamples_);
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

float StepFinder::stepAt(uint64_t index) const {
    const float* next = window(index);
    const float* last = window(index - stepSamples_) + stepSamples_ - 1;
    float after = 0.0f, before = 0.0f;
    for (uint64_t k = 0; k < stepSamples_; ++k) {
        after += next[k];
        before += *(last - k);
    }
    // (A power of two divides as its reciprocal multiplies, to the last bit.)
    return stepByPowerOfTwo_ ? (after - before) * stepScale_
                             : (after - before) / float(stepSamples_);
}

float StepFinder::localMean(uint64_t index, uint64_t halfWindow) const {
    uint64_t from = index > halfWindow ? index - halfWindow : 0;
    uint64_t to = std::min(index + halfWindow, newest_);
    const float* samples = window(from);
    float sum = 0.0f;
    for (uint64_t k = 0; k <= to - from; ++k) {
        sum += samples[k];
    }
    return sum / float(to - from + 1);
}

double StepFinder::crossing(const Candidate& candidate, float level) const {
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

void StepFinder::closeLeg() {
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

void StepFinder::feed(const float* in, size_t count, uint64_t first, std::vector<double>& edges) {
    // The parts' state and the means stay in registers through the block (they change at an
    // edge only, besides their steps at every sample); the members hold them whenever a
    // candidate is judged.
    NoiseGauge gauge = gauge_;
    LowPass lowPass = lowPass_;
    float meanStep = meanStep_, meanSwing = meanSwing_;
    const float decay = decay_;
    const uint64_t L = stepSamples_;
    for (size_t i = 0; i < count; ++i) {
        const float noise = gauge.next(in[i]);
        const float y = lowPass.next(in[i]);
        const uint64_t index = first + i;
        ring_[index & RING_MASK] = y;
        ring_[(index & RING_MASK) + RING_SIZE] = y;
        newest_ = index;
        meanStep *= decay;
        meanSwing *= decay;
        if (index < 2 * L + 2) {
            continue;
        }
        // The step centred between samples c - 1 and c, now that its window has arrived.
        const uint64_t c = index + 1 - L;
        const float step = stepAt(c);
        const float threshold = candidateRatio_ * meanStep + STEP_FLOOR;
        const int sign = step > threshold ? 1 : step < -threshold ? -1 : 0;
        const float magnitude = step < 0 ? -step : step;
        if (sign != 0 && sign == legSign_ && legOpen_) {
            if (magnitude > legPeak_) {
                legPeak_ = magnitude;
                legAt_ = c;
            }
        } else if (sign != 0) {
            if (legOpen_) {
                closeLeg();
            }
            legSign_ = sign;
            legOpen_ = true;
            legPeak_ = magnitude;
            legAt_ = c;
        } else if (legOpen_) {
            closeLeg();
        }
        // Candidates are judged once the signal around them has arrived.
        const bool due = queueHead_ != queueTail_ &&
                         queue_[queueHead_ % QUEUE_SIZE].index + meanSamples_ <= index;
        const bool overdue =
            pending_ && pendingCandidate_.index + timeoutSamples_ + meanSamples_ <= index;
        if (!due && !overdue) {
            continue;
        }
        noise_ = noise;
        noiseKnown_ = gauge.known();
        meanStep_ = meanStep;
        meanSwing_ = meanSwing;
        judge(index, edges);
        meanStep = meanStep_;
        meanSwing = meanSwing_;
    }
    gauge_ = gauge;
    lowPass_ = lowPass;
    meanStep_ = meanStep;
    meanSwing_ = meanSwing;
}

void StepFinder::judge(uint64_t index, std::vector<double>& edges) {
    while (queueHead_ != queueTail_ &&
           queue_[queueHead_ % QUEUE_SIZE].index + meanSamples_ <= index) {
        Candidate next = queue_[queueHead_ % QUEUE_SIZE];
        ++queueHead_;
        consider(next, edges);
    }
    if (pending_ && pendingCandidate_.index + timeoutSamples_ + meanSamples_ <= index &&
        (queueHead_ == queueTail_ ||
         queue_[queueHead_ % QUEUE_SIZE].index > pendingCandidate_.index + timeoutSamples_)) {
        settle(pendingCandidate_.index + timeoutSamples_, edges);
    }
}

void StepFinder::consider(const Candidate& candidate, std::vector<double>& edges) {
    if (pending_) {
        if (candidate.sign == pendingCandidate_.sign) {
            // The same way again before the signal turned: the larger step is the edge.
            if (candidate.step > pendingCandidate_.step) {
                pendingCandidate_ = candidate;
            }
            return;
        }
        if (candidate.position - pendingCandidate_.position < clickSamples_) {
            pending_ = false; // a click: there and back again
            return;
        }
        settle(candidate.index, edges);
    }
    if (candidate.sign != level_) {
        pending_ = true;
        pendingCandidate_ = candidate;
    }
}

void StepFinder::settle(uint64_t endIndex, std::vector<double>& edges) {
    pending_ = false;
    const Candidate& p = pendingCandidate_;
    // How far the signal went beyond its local mean before it turned.
    float extreme = at(p.index);
    for (uint64_t k = p.index; k <= endIndex && k <= newest_; ++k) {
        float v = at(k);
        extreme = p.sign > 0 ? (v > extreme ? v : extreme) : (v < extreme ? v : extreme);
    }
    // Beyond the mean of a window wide enough that neither hiss nor ringing nor the droop of an
    // AC-coupled half gets there. A short pulse that a dull recording has left small may not get
    // there: the mean of a near window, which such a pulse does cross, takes it when its step
    // stands clearly out of the hiss.
    if (p.step < noiseGate_ * noise_) {
        return; // no more than a ripple of the hiss
    }
    const float needed = levelRatio_ * meanSwing_;
    const float wideMean = localMean(p.index, meanSamples_);
    const float nearMean = localMean(p.index, nearSamples_);
    float beyond = (extreme - wideMean) * float(p.sign);
    if (!(beyond > needed && beyond > 0.0f)) {
        float near = (extreme - nearMean) * float(p.sign);
        if (!(near > needed && near > 0.0f && p.step > nearStepRatio_ * meanStep_ &&
              p.step > noiseRatio_ * noise_)) {
            return;
        }
        beyond = near;
    }
    // Strong: a step and a swing like the recent edges'; to end a quiet stretch, also one that
    // stands well out of the hiss (before the first block there are no recent edges).
    bool strong = p.step > quietStepRatio_ * meanStep_ && beyond > quietLevelRatio_ * meanSwing_;
    if (!quiet_ && p.index > lastStrongIndex_ + quietSamples_) {
        quiet_ = true;
        strongRun_ = 0;
    }
    if (!quiet_) {
        if (strong) {
            lastStrongIndex_ = p.index;
        }
        accept(p, extreme, beyond, edges);
        return;
    }
    // Only a run of strong edges, each soon after the last, ends a quiet stretch; then the run's
    // edges are given too. The level follows every edge, so that the run alternates.
    level_ = p.sign;
    if (!strong || p.step <= strongNoiseRatio_ * noise_ || !noiseKnown_) {
        strongRun_ = 0;
        return;
    }
    if (strongRun_ != 0 && p.index - lastStrongIndex_ > quietSamples_) {
        strongRun_ = 0;
    }
    lastStrongIndex_ = p.index;
    run_[strongRun_++] = Settled{p, extreme, beyond};
    if (strongRun_ == QUIET_END_RUN) {
        quiet_ = false;
        strongRun_ = 0;
        for (const Settled& edge : run_) {
            accept(edge.candidate, edge.extreme, edge.beyond, edges);
        }
    }
}

void StepFinder::accept(const Candidate& p, float extreme, float beyond,
                        std::vector<double>& edges) {
    level_ = p.sign;
    meanStep_ += (p.step - meanStep_) * followRate_;
    meanSwing_ += (beyond - meanSwing_) * followRate_;
    // The edge is where the signal crosses the middle of its levels, at the step: the levels of
    // the last several edges where it crosses that there (an exact baseline for a steady
    // signal, however its halves droop between the jumps), else the middle between the extremes
    // on either side of this edge (a dull pulse that never reaches the baseline).
    float& levelThisWay = p.sign > 0 ? highLevel_ : lowLevel_;
    // The first edges' levels are averaged evenly, so the start of a signal is soon forgotten.
    const float rate = levels_ < LEVEL_START_EDGES ? 2.0f / float(levels_ + 2) : followRate_;
    levelThisWay += (extreme - levelThisWay) * rate;
    double position = -1.0;
    if (levels_ >= 2) {
        position = crossing(p, 0.5f * (highLevel_ + lowLevel_));
    }
    levels_ = levels_ < LEVEL_START_EDGES ? levels_ + 1 : levels_;
    if (position < 0.0 && haveExtreme_) {
        position = crossing(p, 0.5f * (extreme + lastExtreme_));
    }
    lastExtreme_ = extreme;
    haveExtreme_ = true;
    edges.push_back(position < 0.0 ? p.position : position);
}

} // namespace pc
