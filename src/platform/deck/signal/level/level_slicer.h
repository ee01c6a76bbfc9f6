// The level comparator's decision: takes the low-passed signal and hands on its level changes.
//
// Each sample passes the slicer's three parts in order: the hiss average (hiss_average.h: under
// hiss about as loud as the signal, the mean over most of the shortest half), the edge
// equaliser's lead (edge_equaliser.h: gives a dull playback's short halves back the swing that
// makes them cross) and the envelope (envelope.h: the middle and the band around it). A level
// change is taken when the signal leaves the band on the far side by a change about as steep as
// the recent edges'. It is placed where the signal crossed the middle, found between the two
// samples around that crossing; but where that crossing was a slow drift long before (a cassette
// deck's halves droop back towards the baseline after each jump, and may cross it), at the jump
// itself; and, averaged, at the low-passed signal's own crossing near the mean's. A change is
// kept only if the signal stays over for a minimum width: clicks and dropouts shorter than that
// are removed.
//
// The parts run sample by sample inside the slicer, not block by block, since every change taken
// sets the length the hiss average takes for the very next sample.
#pragma once

#include "platform/deck/signal/level/edge_equaliser.h"
#include "platform/deck/signal/level/envelope.h"
#include "platform/deck/signal/level/hiss_average.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

// A level change as the slicer hands it on: where it lies (in samples from the start,
// fractional), the sample at which it was taken, and the level after it.
struct SlicedEdge {
    double at;
    uint64_t takenAt;
    bool high;
};

class LevelSlicer {
  public:
    explicit LevelSlicer(uint32_t sampleRate);

    // The first sample's level (of the guarded signal), the hiss's level.
    void prime(float x, float noise);

    // Takes a block of low-passed samples, the first at index `first` (one more than the last
    // block's last), with the hiss at level `noise`; appends each change taken to `edges`. When
    // `middled` is given, it receives each sample less the signal's middle (what the half mender
    // reads).
    void feed(const float* in, size_t count, uint64_t first, float noise,
              std::vector<SlicedEdge>& edges, float* middled);

    // Heavy hiss: averaged out from the next block on (where the shortest halves are long enough
    // to average), the sum starting again from sample `newest` when asked.
    bool canAverage() const { return average_.active(); }
    bool averaging() const { return average_.averaging(); }
    void setAveraging(bool on) { average_.setAveraging(on); }
    void resumAverage(uint64_t newest) { average_.resum(newest); }

    // Half the signal's swing, held through the gaps between blocks.
    float heldSwing() const { return envelope_.heldSwing(); }

  private:
    static constexpr unsigned GROUP = 8; // samples per move of the envelope and the lead
    static constexpr unsigned RECENT = 32;
    static constexpr float EDGE_SLOPE_RATE = 0.1f; // how fast edgeSlope_ follows, per edge
    // Of the held swing: hiss above this makes every change noise (the band alone decides).
    static constexpr float DRIFT_NOISE = 0.15f;

    // The steepest change `best`, at sample bestAt (from steepest()), placed between samples;
    // `crossing` (its slope crossingSlope) where that change is not much steeper.
    double jumpAt(uint64_t n, float direction, float best, uint64_t bestAt, float crossingSlope,
                  double crossing) const;
    // The steepest change in `direction` among the last jumpSamples_ samples up to n, and where.
    float steepest(uint64_t n, float direction, uint64_t& at) const;

    HissAverage average_;
    EdgeEqualiser equaliser_;
    Envelope envelope_;
    // Settings, from the sample rate.
    double minWidth_ = 0.0;
    float driftRatio_ = 0.0f; // of edgeSlope_: the least change that is an edge's jump
    uint64_t jumpSamples_ = 2;
    // State.
    unsigned inGroup_ = 0;
    float lastDiff_ = 0.0f;
    double lastUp_ = 0.0;      // last crossing of the middle upwards, in samples
    double lastDown_ = 0.0;    // ...and downwards
    float lastUpSlope_ = 0.0f; // the signal's change per sample at those crossings
    float lastDownSlope_ = 0.0f;
    // The last few equalised samples, for the jump that took the signal out of the band.
    float recent_[RECENT] = {};
    float edgeSlope_ = 0.0f; // the steepest change at recent edges, per sample
    float pendingSteep_ = 0.0f;
    double lastEdge_ = 0.0; // the last edge taken, in samples
    // The low-passed signal's last crossings of the middle, and its distance from it (averaged).
    double lastSharpUp_ = 0.0;
    double lastSharpDown_ = 0.0;
    float lastSharpDiff_ = 0.0f;
    bool level_ = false;
    bool pending_ = false;
    double pendingAt_ = 0.0;
};

} // namespace pc
