// The slope comparator's decision: finds the edges where the signal jumps.
//
// Each sample passes the step finder's two parts, sample by sample (each is a chain from one
// sample to the next, and run side by side their latencies overlap): the noise gauge
// (noise_gauge.h: the hiss's level) and the low-pass (../low_pass.h, at 7 kHz). Then a step
// detector (the mean of the next few samples less the mean of the last few) whose
// alternating peaks are the candidate edges; a candidate is taken when the signal then really
// goes over to the far side of its local mean, which throws out ringing, the droop of an
// AC-coupled half and hiss between the blocks. The edge is placed at the peak of the step,
// between samples. Every threshold follows the signal's own level, so weak and loud recordings
// read alike; it looks ahead by a few milliseconds at most (its window and time-out), which a
// live input allows.
#pragma once

#include "platform/deck/signal/low_pass.h"
#include "platform/deck/signal/slope/noise_gauge.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class StepFinder {
  public:
    explicit StepFinder(uint32_t sampleRate);

    // The first sample's level (of the guarded signal).
    void prime(float x) { lowPass_.prime(x); }

    // Takes a block of guarded samples (the first at index `first`, one more than the last
    // block's last); appends each edge found to `edges`, as its position in samples from the
    // start of the recording, in time order.
    void feed(const float* in, size_t count, uint64_t first, std::vector<double>& edges);

  private:
    struct Candidate {
        int sign;        // +1 a rise, -1 a fall
        uint64_t index;  // the sample after the step's peak
        double position; // the peak, between samples
        float step;      // its size
    };
    float at(uint64_t index) const { return ring_[index & RING_MASK]; }
    // The samples from `index` on, in a row (the ring is kept twice over, so that a window of up
    // to RING_SIZE samples never wraps).
    const float* window(uint64_t index) const { return &ring_[index & RING_MASK]; }
    // The step at `index`: mean of [index, index + L) less mean of [index - L, index).
    float stepAt(uint64_t index) const;
    // Mean of the signal over [index - halfWindow, index + halfWindow].
    float localMean(uint64_t index, uint64_t halfWindow) const;
    void closeLeg();
    // Where the signal crosses `level` in the candidate's direction nearest its step's peak,
    // within the step's window; negative when it does not.
    double crossing(const Candidate& candidate, float level) const;
    void consider(const Candidate& candidate, std::vector<double>& edges);
    void settle(uint64_t endIndex, std::vector<double>& edges);
    // Takes a judged candidate as an edge: follows its levels and gives its position.
    void accept(const Candidate& candidate, float extreme, float beyond,
                std::vector<double>& edges);
    // Judges the candidates whose signal has arrived by sample `index`.
    void judge(uint64_t index, std::vector<double>& edges);

    static constexpr size_t RING_SIZE = 8192;
    static constexpr uint64_t RING_MASK = RING_SIZE - 1;
    static constexpr size_t QUEUE_SIZE = 256;
    static constexpr float STEP_FLOOR = 1e-4f; // of full scale: dither and digital silence

    // Settings, from the sample rate.
    uint64_t stepSamples_ = 1; // L
    bool stepByPowerOfTwo_ = true;
    float stepScale_ = 1.0f;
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

    NoiseGauge gauge_;
    LowPass lowPass_;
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

} // namespace pc
