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

#include "platform/deck/edge_equaliser.h"
#include "platform/deck/half_mender.h"
#include "platform/deck/hiss_box.h"
#include "platform/deck/sample_guard.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class Comparator {
  public:
    explicit Comparator(uint32_t sampleRate);

    // Feeds count samples; the first has absolute index firstIndex. For each level change calls
    // onEdge(double position), position in samples from the start (fractional), in time order.
    template <class OnEdge>
    void feed(const float* samples, size_t count, uint64_t firstIndex, OnEdge&& onEdge);
    // The input has ended: gives the level changes still held back.
    template <class OnEdge> void finish(OnEdge&& onEdge) {
        mender_.flush();
        give(onEdge);
    }

  private:
    static constexpr unsigned GROUP = 8;
    template <class OnEdge> void give(OnEdge& onEdge) {
        double at = 0.0;
        while (mender_.take(at)) {
            onEdge(at);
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

template <class OnEdge>
void Comparator::feed(const float* samples, size_t count, uint64_t firstIndex, OnEdge&& onEdge) {
    if (count == 0) {
        return;
    }
    // The filter runs on every sample and is all the per-sample arithmetic; the envelope moves
    // once per group of samples, on the group's extremes.
    const float a = lowPass_, b = 1.0f - lowPass_;
    float s1 = stage1_, s2 = stage2_, lastDiff = lastDiff_;
    float groupHigh = groupHigh_, groupLow = groupLow_;
    float mid = mid_, band = band_;
    unsigned inGroup = inGroup_;
    float filtered = filtered_, filteredHigh = filteredHigh_, filteredLow = filteredLow_;
    float filteredSteep = filteredSteep_;
    float lead = equaliser_.leadSamples();
    // Heavy hiss is averaged out over most of the shortest half, and then a half must last longer
    // than hiss near an edge can hold the signal over.
    if (measured_) {
        hissy_ = noise_ > (hissy_ ? hissyLeave_ : hissyEnter_) * held_;
    }
    const bool wasAveraging = averaging_, wasMending = mending_;
    mending_ = hissy_ && noise_ < hissAlone_ * held_;
    averaging_ = mending_ && hissBox_.active();
    if (averaging_ && !wasAveraging && firstIndex > 1) {
        hissBox_.resum(guard_.started() ? firstIndex - 2 : firstIndex - 1);
    }
    if (mending_ != wasMending) {
        // The mender reads the hissy signal only.
        mender_.flush();
        give(onEdge);
        mender_.reset();
    }
    const bool averaging = averaging_, mending = mending_;
    float lastSharpDiff = lastSharpDiff_;
    const double width = averaging ? std::max(minWidth_, hissBox_.leastHalfSamples()) : minWidth_;
    // First the guard, which holds each sample back by one, and the hiss's level, on the whole
    // block.
    if (guarded_.size() < count) {
        guarded_.resize(count);
    }
    const uint64_t firstKept = guard_.started() ? firstIndex - 1 : firstIndex;
    const size_t kept = guard_.block(samples, count, guarded_.data());
    measureHiss(kept);
    for (size_t i = 0; i < kept; ++i) {
        const float x = guarded_[i];
        const uint64_t n = firstKept + i;
        if (!primed_) {
            primed_ = true;
            s1 = s2 = high_ = low_ = groupHigh = groupLow = x;
            groupHigh_ = groupLow_ = x;
            filtered = filteredHigh = filteredLow = x;
            updateLevels();
            mid = mid_;
            band = band_;
        }
        s1 = s1 * b + x * a;
        s2 = s2 * b + s1 * a;
        float smooth = s2;
        if (!averaging) {
            hissBox_.keep(s2, n);
        } else {
            smooth = hissBox_(s2, n);
            const float sharpDiff = s2 - mid;
            if ((sharpDiff > 0.0f) != (lastSharpDiff > 0.0f)) {
                (sharpDiff > 0.0f ? lastSharpUp_ : lastSharpDown_) =
                    double(n) - 1.0 + double(lastSharpDiff / (lastSharpDiff - sharpDiff));
            }
            lastSharpDiff = sharpDiff;
        }
        if (mending) {
            mender_.sample(s2 - mid, n);
            if (mender_.overdue(n)) {
                mender_.flush();
                give(onEdge);
            }
        }
        // The lead that restores a dull playback's edges (zero on a sharp one).
        const float change = smooth - filtered;
        filtered = smooth;
        filteredHigh = smooth > filteredHigh ? smooth : filteredHigh;
        filteredLow = smooth < filteredLow ? smooth : filteredLow;
        const float size = change < 0.0f ? -change : change;
        filteredSteep = size > filteredSteep ? size : filteredSteep;
        const float y = smooth + lead * change;
        const float slope = y - recent_[(n - 1) % RECENT];
        recent_[n % RECENT] = y;
        groupHigh = y > groupHigh ? y : groupHigh;
        groupLow = y < groupLow ? y : groupLow;
        float diff = y - mid;
        if ((diff > 0.0f) != (lastDiff > 0.0f)) {
            // Crossed the middle between the previous sample and this one.
            double at = double(n) - 1.0 + double(lastDiff / (lastDiff - diff));
            (diff > 0.0f ? lastUp_ : lastDown_) = at;
            (diff > 0.0f ? lastUpSlope_ : lastDownSlope_) = slope < 0.0f ? -slope : slope;
        }
        lastDiff = diff;
        if (!pending_) {
            if (level_ ? diff < -band : diff > band) {
                // Out of the band. Taken only by a change about as steep as the recent edges':
                // the slow droop of a half, pushed across by a wobble of the baseline, waits for
                // the jump of the edge that follows. (Not on a hissy recording, whose changes
                // are all noise: there the band alone decides.)
                const float direction = level_ ? -1.0f : 1.0f;
                uint64_t steepAt = 0;
                const float steep = steepest(n, direction, steepAt);
                const bool hissy = noise_ > driftNoise_ * held_;
                if (steep >= driftRatio_ * edgeSlope_ || hissy) {
                    pending_ = true;
                    pendingSteep_ = steep;
                    pendingAt_ = level_ ? lastDown_ : lastUp_;
                    // Averaged, the signal is told from the hiss by the mean and timed by the
                    // low-passed signal's own crossing, which the mean's ramp would blur.
                    if (averaging) {
                        // The mean's crossing comes half its length late; the low-passed
                        // signal's is taken where it lies near that, and where hiss moved it
                        // further, the mean's stands.
                        const double expected = pendingAt_ - 0.5 * double(hissBox_.length() - 1);
                        const double exact = level_ ? lastSharpDown_ : lastSharpUp_;
                        const double near = 0.5 * double(hissBox_.length());
                        pendingAt_ = std::abs(exact - expected) <= near ? exact : expected;
                        // Never before the edge already given.
                        pendingAt_ = std::max(pendingAt_, lastEdge_);
                    }
                    // A playback whose halves droop back towards the baseline crosses the
                    // middle slowly, long before the jump of the next edge takes it out of the
                    // band: the edge is that jump, not the crossing. (On a hissy recording the
                    // steepest change is the hiss's, and the crossing stays.)
                    if (double(n) - pendingAt_ > double(jumpSamples_) && !hissy) {
                        pendingAt_ = jumpAt(n, direction, steep, steepAt,
                                            level_ ? lastDownSlope_ : lastUpSlope_, pendingAt_);
                    }
                }
            }
        } else if (level_ ? diff > band : diff < -band) {
            pending_ = false; // back where it came from: a click
        }
        // Taken once the signal has stayed over for the minimum width (at low sample rates that
        // may be at the very sample that crossed).
        if (pending_ && double(n) - pendingAt_ >= width) {
            pending_ = false;
            level_ = !level_;
            hissBox_.edge(pendingAt_ - lastEdge_, n);
            lastEdge_ = pendingAt_;
            edgeSlope_ += (pendingSteep_ - edgeSlope_) * EDGE_SLOPE_RATE;
            if (mending) {
                mender_.edge(pendingAt_, level_);
                give(onEdge);
            } else {
                onEdge(pendingAt_);
            }
        }
        if (++inGroup == GROUP) {
            inGroup = 0;
            groupHigh_ = groupHigh;
            groupLow_ = groupLow;
            updateLevels();
            mid = mid_;
            band = band_;
            groupHigh = groupLow = y;
            equaliser_.group(filteredHigh, filteredLow, filteredSteep);
            lead = equaliser_.leadSamples();
            filteredHigh = filteredLow = smooth;
            filteredSteep = 0.0f;
        }
    }
    stage1_ = s1;
    stage2_ = s2;
    lastDiff_ = lastDiff;
    groupHigh_ = groupHigh;
    groupLow_ = groupLow;
    inGroup_ = inGroup;
    filtered_ = filtered;
    lastSharpDiff_ = lastSharpDiff;
    filteredHigh_ = filteredHigh;
    filteredLow_ = filteredLow;
    filteredSteep_ = filteredSteep;
}

} // namespace pc
