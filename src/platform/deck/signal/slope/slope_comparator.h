// The cassette interface's comparator, in software: audio samples in, level changes out.
//
// A cassette does not give back the square wave that was recorded. The playback head and the
// recorder's amplifiers pass the wave's changes, not its levels: each edge comes back as a jump
// followed by a droop towards the baseline, often with some overshoot and ringing; the baseline
// itself wobbles with dropouts and the recorder's coupling; a dull head rounds the edges off
// until short pulses no longer reach the baseline; and hiss lies over everything. What survives
// all of that is where the signal jumps. So edges are found on the slope, and the level is only
// asked to confirm them:
//
//   SampleGuard   removes impossible samples (NaN, infinity, wild outliers) before they can enter
//                 any filter state;
//   HissFilter    a two-pole low-pass that cuts the hiss above the tape's band;
//   EdgeFinder    a step detector (the mean of the next few samples less the mean of the last
//                 few) whose alternating peaks are the candidate edges; a candidate is taken when
//                 the signal then really goes over to the far side of its local mean, which throws
//                 out ringing, the droop of an AC-coupled half and hiss between the blocks. The
//                 edge is placed at the peak of the step, between samples.
//
// Every threshold follows the signal's own level, so weak and loud recordings read alike, and
// every time constant is in seconds, so every sample rate reads alike. Only changes matter, never
// the polarity. The comparator looks ahead by a few milliseconds at most (EdgeFinder's window and
// time-out), which a live input allows.
#pragma once

#include "platform/deck/signal/comparator.h"
#include "platform/deck/signal/sample_guard.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

// A two-pole low-pass (two one-pole stages): cuts hiss above the tape's band. The delay it adds
// is nearly the same for every edge, so the half-periods keep their lengths.
class HissFilter {
  public:
    explicit HissFilter(uint32_t sampleRate);
    float operator()(float x) {
        s1_ += (x - s1_) * k_;
        s2_ += (s1_ - s2_) * k_;
        return s2_;
    }
    void prime(float x) { s1_ = s2_ = x; }

  private:
    float k_ = 1.0f;
    float s1_ = 0.0f;
    float s2_ = 0.0f;
};

// Finds the edges in the filtered signal (see the top of this file).
class EdgeFinder {
  public:
    explicit EdgeFinder(uint32_t sampleRate);

    // Takes the next filtered sample (absolute index `index`, one more than the last); calls
    // onEdge(position) for each edge found, position in samples from the start of the recording,
    // in time order.
    template <class OnEdge> void push(float y, uint64_t index, OnEdge&& onEdge);
    // The hiss's typical change from one sample to the next (see NoiseGauge).
    void setNoise(float noise, bool known) {
        noise_ = noise;
        noiseKnown_ = known;
    }

  private:
    struct Candidate {
        int sign;        // +1 a rise, -1 a fall
        uint64_t index;  // the sample after the step's peak
        double position; // the peak, between samples
        float step;      // its size
    };
    float at(uint64_t index) const { return ring_[index & RING_MASK]; }
    // The step at `index`: mean of [index, index + L) less mean of [index - L, index).
    float stepAt(uint64_t index) const;
    // Mean of the signal over [index - halfWindow, index + halfWindow].
    float localMean(uint64_t index, uint64_t halfWindow) const;
    void closeLeg();
    // Where the signal crosses `level` in the candidate's direction nearest its step's peak,
    // within the step's window; negative when it does not.
    double crossing(const Candidate& candidate, float level) const;
    template <class OnEdge> void consider(const Candidate& candidate, OnEdge&& onEdge);
    template <class OnEdge> void settle(uint64_t endIndex, OnEdge&& onEdge);
    // Takes a judged candidate as an edge: follows its levels and gives its position.
    template <class OnEdge>
    void accept(const Candidate& candidate, float extreme, float beyond, OnEdge&& onEdge);

    static constexpr size_t RING_SIZE = 8192;
    static constexpr uint64_t RING_MASK = RING_SIZE - 1;
    static constexpr size_t QUEUE_SIZE = 256;
    static constexpr float STEP_FLOOR = 1e-4f; // of full scale: dither and digital silence

    // Settings, from the sample rate.
    uint64_t stepSamples_ = 1;    // L
    uint64_t meanSamples_ = 1;    // the wide window's half, W
    uint64_t nearSamples_ = 1;    // the near window's half
    double clickSamples_ = 1.0;   // a pulse this short is a click
    uint64_t timeoutSamples_ = 1; // how long the level after an edge is watched at most
    float candidateRatio_ = 0.2f; // of the mean step of recent edges
    float levelRatio_ = 0.15f;    // of the mean swing of recent edges
    float nearStepRatio_ = 0.3f;  // of the mean step: what a near-window edge must have
    float noiseRatio_ = 3.0f;     // ...and of the hiss's typical sample-to-sample change
    float noiseGate_ = 1.2f;      // what every edge's step must have, of that change
    float followRate_ = 0.1f;     // how fast the means follow the edges, per edge
    float decay_ = 1.0f;          // of both means, per sample, through silence

    std::vector<float> ring_;
    uint64_t newest_ = 0; // index of the newest sample
    // The zig-zag of the step: the current leg and its peak so far.
    int legSign_ = 0;
    bool legOpen_ = false;
    float legPeak_ = 0.0f;
    uint64_t legAt_ = 0;
    // Candidates wait until the signal after them has arrived.
    Candidate queue_[QUEUE_SIZE];
    size_t queueHead_ = 0;
    size_t queueTail_ = 0;
    // The candidate waiting for its level to be judged.
    bool pending_ = false;
    Candidate pendingCandidate_{};
    // The level: +1 after a rising edge, -1 after a falling one, 0 before the first.
    int level_ = 0;
    float meanStep_ = 0.0f;
    float meanSwing_ = 0.0f;
    float lastExtreme_ = 0.0f; // the signal's extreme after the last edge
    bool haveExtreme_ = false;
    float highLevel_ = 0.0f; // the extremes after recent rising edges, and
    float lowLevel_ = 0.0f;  // after recent falling ones
    unsigned levels_ = 0;    // edges seen, up to LEVEL_START_EDGES
    static constexpr unsigned LEVEL_START_EDGES = 20;
    float noise_ = 0.0f;
    bool noiseKnown_ = false; // the hiss's level has been measured: a quiet stretch may end
    // Quiet: no strong edge for longer than any half-period, the gap after a block. Hiss there
    // must not make edges (the block's end is its silence), so only a run of strong edges ends it.
    bool quiet_ = true;
    uint64_t lastStrongIndex_ = 0;
    unsigned strongRun_ = 0;
    uint64_t quietSamples_ = 1;
    float quietStepRatio_ = 0.3f;  // of the mean step, and
    float quietLevelRatio_ = 0.5f; // of the mean swing: a strong edge
    static constexpr unsigned QUIET_END_RUN = 4;
    float strongNoiseRatio_ = 2.0f; // of the hiss's sample-to-sample change
    struct Settled {
        Candidate candidate;
        float extreme;
        float beyond;
    };
    Settled run_[QUIET_END_RUN];
};

// The hiss's level: the median of the change from one sample to the next, which the tape signal
// (its edges are a few samples in hundreds) hardly moves. Followed in small steps up or down.
class NoiseGauge {
  public:
    float operator()(float x) {
        float change = x - last_;
        last_ = x;
        change = change < 0 ? -change : change;
        // Large steps while it finds the level at the start, small ones after.
        const float step = seen_ < WARM_UP_SAMPLES ? WARM_UP_STEP : STEP;
        ++seen_;
        median_ *= change > median_ ? step : 1.0f / step;
        median_ = median_ < FLOOR ? FLOOR : median_;
        return median_;
    }
    bool known() const { return seen_ >= WARM_UP_SAMPLES; }

  private:
    static constexpr float STEP = 1.01f;
    static constexpr float WARM_UP_STEP = 1.2f;
    static constexpr unsigned WARM_UP_SAMPLES = 128;
    static constexpr float FLOOR = 1e-6f;
    float last_ = 0.0f;
    float median_ = FLOOR;
    unsigned seen_ = 0;
};

class SlopeComparator final : public EdgeComparator {
  public:
    explicit SlopeComparator(uint32_t sampleRate);

    void feed(const float* samples, size_t count, uint64_t firstIndex,
              std::vector<double>& edges) override;
    // The input has ended: this comparator holds no level change back.
    void finish(std::vector<double>&) override {}

  private:
    SampleGuard guard_;
    NoiseGauge noise_;
    HissFilter hiss_;
    EdgeFinder edges_;
    bool primed_ = false;
};

template <class OnEdge> void EdgeFinder::push(float y, uint64_t index, OnEdge&& onEdge) {
    ring_[index & RING_MASK] = y;
    newest_ = index;
    meanStep_ *= decay_;
    meanSwing_ *= decay_;
    const uint64_t L = stepSamples_;
    if (index < 2 * L + 2) {
        return;
    }
    // The step centred between samples c - 1 and c, now that its window has arrived.
    const uint64_t c = index + 1 - L;
    const float step = stepAt(c);
    const float threshold = candidateRatio_ * meanStep_ + STEP_FLOOR;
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
    while (queueHead_ != queueTail_ &&
           queue_[queueHead_ % QUEUE_SIZE].index + meanSamples_ <= index) {
        Candidate next = queue_[queueHead_ % QUEUE_SIZE];
        ++queueHead_;
        consider(next, onEdge);
    }
    if (pending_ && pendingCandidate_.index + timeoutSamples_ + meanSamples_ <= index &&
        (queueHead_ == queueTail_ ||
         queue_[queueHead_ % QUEUE_SIZE].index > pendingCandidate_.index + timeoutSamples_)) {
        settle(pendingCandidate_.index + timeoutSamples_, onEdge);
    }
}

template <class OnEdge> void EdgeFinder::consider(const Candidate& candidate, OnEdge&& onEdge) {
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
        settle(candidate.index, onEdge);
    }
    if (candidate.sign != level_) {
        pending_ = true;
        pendingCandidate_ = candidate;
    }
}

template <class OnEdge> void EdgeFinder::settle(uint64_t endIndex, OnEdge&& onEdge) {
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
        accept(p, extreme, beyond, onEdge);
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
            accept(edge.candidate, edge.extreme, edge.beyond, onEdge);
        }
    }
}

template <class OnEdge>
void EdgeFinder::accept(const Candidate& p, float extreme, float beyond, OnEdge&& onEdge) {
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
    onEdge(position < 0.0 ? p.position : position);
}

} // namespace pc
