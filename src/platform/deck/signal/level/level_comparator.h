// The cassette interface's comparator, in software: audio samples in, level changes out.
//
// Each sample first passes the guard (deck/sample_guard.h: a sample that cannot be signal never
// reaches a filter) and the hiss gauge, then a gentle two-pole low-pass (cuts hiss above the tape
// signal's band; under hiss about as loud as the signal, deck/hiss_box.h also averages it over
// most of the shortest half, and the edges are timed by the low-passed crossing nearest the
// mean's), then the edge equaliser's lead (deck/edge_equaliser.h: it gives a dull
// playback's short halves back the swing that makes them cross), then an envelope follower that
// tracks the signal's upper and lower levels:
// their middle is the DC level (so offsets, hum and a wandering baseline do not matter; it
// follows within 50 ms) and their distance sets the hysteresis (so weak and loud recordings
// switch alike; a slowly decaying hold of the swing keeps it up through the gaps between
// blocks), never less than the hiss. A level change is taken when the signal leaves the band on
// the far side by a change about as steep as the recent edges'. It is placed where the signal
// crossed the middle, found between the two samples around that crossing; but where that crossing
// was a slow drift long before (a cassette deck's halves droop back towards the baseline after
// each jump, and may cross it), at the jump itself. A change is kept only if the signal stays
// over for a minimum width (clicks and dropouts shorter than that are ignored). Under heavy hiss
// (at any sample rate, averaged or not), the changes then pass the half mender
// (deck/half_mender.h), which holds them back by a few halves (at most 20 ms) and reads again the
// halves no recording can have. Only changes matter, never the polarity.
#pragma once

#include "platform/deck/signal/comparator.h"
#include "platform/deck/signal/level/edge_equaliser.h"
#include "platform/deck/signal/level/half_mender.h"
#include "platform/deck/signal/level/hiss_average.h"
#include "platform/deck/signal/sample_guard.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class LevelComparator final : public EdgeComparator {
  public:
    explicit LevelComparator(uint32_t sampleRate);

    void feed(const float* samples, size_t count, uint64_t firstIndex,
              std::vector<double>& edges) override;
    void finish(std::vector<double>& edges) override {
        mender_.flush();
        give(edges);
    }

  private:
    static constexpr unsigned GROUP = 8;
    void give(std::vector<double>& edges) {
        double at = 0.0;
        while (mender_.take(at)) {
            edges.push_back(at);
        }
    }
    // Moves the envelope by one group's extremes; sets the middle and the hysteresis.
    void updateLevels();
    // The steepest change `best`, at sample bestAt (from steepest()), placed between samples;
    // `crossing` (its slope crossingSlope) where that change is not much steeper.
    double jumpAt(uint64_t n, float direction, float best, uint64_t bestAt, float crossingSlope,
                  double crossing) const;
    // The steepest change in `direction` among the last jumpSamples_ samples up to n, and where.
    float steepest(uint64_t n, float direction, uint64_t& at) const;
    // The hiss's level from a block of guarded samples: the median change from one sample to the
    // next, which the tape signal (its edges are a few samples in hundreds) hardly moves.
    void measureHiss(size_t kept);

    // Coefficients.
    float lowPass_ = 1.0f;
    float attack_ = 1.0f;
    float release_ = 0.0f;
    float hysteresis_ = 0.25f; // of the held half swing
    float holdDecay_ = 1.0f;   // of the held swing, per group
    float floor_ = 0.0f;
    double minWidth_ = 0.0;
    // State.
    bool primed_ = false;
    float stage1_ = 0.0f;
    float stage2_ = 0.0f;
    float high_ = 0.0f;
    float low_ = 0.0f;
    float held_ = 0.0f;
    float groupHigh_ = 0.0f;
    float groupLow_ = 0.0f;
    unsigned inGroup_ = 0;
    float mid_ = 0.0f;
    float band_ = 0.0f;
    float lastDiff_ = 0.0f;
    double lastUp_ = 0.0;      // last crossing of the middle upwards, in samples
    double lastDown_ = 0.0;    // ...and downwards
    float lastUpSlope_ = 0.0f; // the signal's change per sample at those crossings
    float lastDownSlope_ = 0.0f;
    // The last few filtered samples, for the jump that took the signal out of the band.
    static constexpr unsigned RECENT = 32;
    float recent_[RECENT] = {};
    uint64_t jumpSamples_ = 2;
    float edgeSlope_ = 0.0f; // the steepest change at recent edges, per sample
    float pendingSteep_ = 0.0f;
    float driftRatio_ = 0.0f;  // of edgeSlope_: the least change that is an edge's jump
    float driftNoise_ = 0.15f; // of the held swing: hiss above this makes every change noise
    static constexpr float EDGE_SLOPE_RATE = 0.1f; // how fast edgeSlope_ follows, per edge
    std::vector<float> changes_; // sample-to-sample changes of a block, for the hiss's level
    bool measured_ = false;
    float noise_ = 0.0f;
    float noiseBand_ = 0.0f; // of the hiss's level: the least half-width of the band
    SampleGuard guard_;
    EdgeEqualiser equaliser_;
    HissBox hissBox_;
    HalfMender mender_;
    bool hissy_ = false;       // the hiss is loud enough to be averaged out...
    bool mending_ = false;     // ...and there is signal in it: the half mender reads it...
    bool averaging_ = false;   // ...and it is averaged (the mean is long enough)
    float hissyEnter_ = 0.15f; // of the held swing: the hiss's level that makes it so...
    float hissyLeave_ = 0.12f; // ...and that ends it
    // Of the hiss's level, the band's least half-width when it is averaged out: the mean leaves
    // about half the hiss the low-pass alone leaves (and the heaviest hiss reads best from 0.1 to
    // 0.2, with the held swing's share halved too).
    float hissNoiseBand_ = 0.15f;
    float hissHysteresis_ = 0.05f; // of the held half swing, when it is averaged out
    double lastEdge_ = 0.0;        // the last edge given, in samples
    // The low-passed signal's last crossings of the middle, and its distance from it.
    double lastSharpUp_ = 0.0;
    double lastSharpDown_ = 0.0;
    float lastSharpDiff_ = 0.0f;
    float hissAlone_ = 0.7f; // of the held swing: hiss with no signal in it
    float filtered_ = 0.0f;  // the last low-passed sample, before the lead
    float filteredHigh_ = 0.0f;
    float filteredLow_ = 0.0f;
    float filteredSteep_ = 0.0f;
    std::vector<float> guarded_; // a block of samples past the guard
    bool level_ = false;
    bool pending_ = false;
    double pendingAt_ = 0.0;
};

} // namespace pc
