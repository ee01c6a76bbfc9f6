// Mends, under hiss as loud as the signal, the halves that no recording can hold.
//
// The comparator decides each half on its own. Under white hiss at 3 dB, now and then a 0-bit's
// short half never leaves the band (two edges lost, and the reader sees one half three halves
// long), a burst of hiss splits a 1-bit's half in three, or it moves one edge of the pilot by a
// third of a half, which the reader takes for the sync. Each leaves halves that a block's data
// cannot have: in data every half is a short one or a long one, and they come in equal pairs
// (the two halves of a bit); in the pilot every half is as long as the next.
//
// So the mender holds the comparator's edges back by a few halves and looks at each: a half of
// no length the block's data has, or a lone one of its kind between two of the other, is read
// again together with its neighbours, as the sequence of short and long pairs that the
// low-passed signal fits best (its sum, signed by the level, over each half: the matched filter
// for a square wave in white hiss, and the most likely sequence by dynamic programming over the
// edges' places, sample by sample). A pilot half that is far shorter than its neighbours, with
// the next making up the difference, gets its edge placed again, as the best fit of two pilot
// halves. Everything else passes as it came, a few halves late.
//
// The lengths follow the recording: at a sync, the pilot before it (the median of its last
// halves) gives the data's short and long halves, which are followed from there, at whatever
// speed the tape runs. Hiss alone fits far more weakly than a block's signal: a stretch that fits
// no better than that is left as it came.
#pragma once

#include "platform/deck/signal/level/level_slicer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class HalfMender {
  public:
    explicit HalfMender(uint32_t sampleRate);

    // Takes a block of the low-passed signal less its middle (the first sample at index `first`,
    // one more than the last block's last) and the slicer's edges taken in it; appends to `out`,
    // in time order, the edges it gives (each a few halves, at most 20 ms, late).
    void feed(const float* signal, size_t count, uint64_t first,
              const std::vector<SlicedEdge>& sliced, std::vector<double>& out);
    // Gives every edge held (the input has ended, or the hiss has gone).
    void finish(std::vector<double>& out) {
        flush();
        give(out);
    }
    // Forgets everything: the edges held must have been given (finish()) before.
    void reset();

  private:
    // An edge at `at` (in samples); `high` is the level after it.
    void edge(double at, bool high);
    // Gives up every edge held (the hiss has gone, the input has ended, or it is time).
    void flush();
    // Whether an edge has been held back longer than the mender may hold one, at sample n.
    bool overdue(uint64_t n) const { return held_ && double(n) > oldestHeld_ + maxLagSamples_; }
    // The edges ready to be given, in time order.
    void give(std::vector<double>& out) {
        out.insert(out.end(), ready_.begin(), ready_.end());
        ready_.clear();
    }

    // A kind of half: its least, greatest and typical length, in samples, and the signal's mean
    // distance from the middle over such halves.
    struct Kind {
        double least, most, typical, signal;
    };
    struct Edge {
        double at;
        bool high; // the level after it
    };
    static constexpr uint64_t RING = 4096;
    static constexpr uint64_t RING_MASK = RING - 1;
    // The halves looked at for the kind of stretch (pilot or data) an edge lies in.
    static constexpr unsigned CONTEXT = 8;

    // Looks at the edges from the cursor on, as far as the edges held allow.
    void advance(bool flushing);
    // Gives the edges behind the cursor that nothing can change any more.
    void release(bool all);
    double half(size_t i) const { return edges_[i + 1].at - edges_[i].at; }
    bool isShort(double h) const { return h >= shortLeast_ && h <= shortMost_; }
    bool isLong(double h) const { return h >= longLeast_ && h <= longMost_; }
    bool isData(double h) const { return isShort(h) || isLong(h); }
    void setClasses();
    // The sum of the signal over samples [from, to), if the ring still holds them.
    bool sumsHold(int64_t from, int64_t to) const;
    double sumTo(int64_t boundary) const { return sums_[uint64_t(boundary) & RING_MASK]; }
    // Reads edges [from, to] again (both kept) as the best sequence of halves of one kind (a
    // pilot's) and replaces the edges between, unless the fit comes nowhere near the kind's signal.
    bool refit(size_t from, size_t to, const Kind& kind);
    // The best fit's score (the signal's sum signed by the level, less the lengths' costs), its
    // edges in fitted_; minus infinity if none fits.
    double fit(size_t from, size_t to, const Kind* kind, unsigned kinds, bool pairs);
    // Replaces the edges between from and to with the fitted ones.
    void replace(size_t from, size_t to);
    // The signal's mean distance from the middle over half i, and over the pilot's before edge k.
    double levelOf(size_t i) const;
    double pilotLevel(size_t k) const;

    // Lengths, in samples.
    double shortLeast_ = 0, shortMost_ = 0, longLeast_ = 0, longMost_ = 0;
    double shortHalf_ = 0, longHalf_ = 0; // the data's, followed
    double syncShort_ = 0, syncLong_ = 0; // ...from these, the last sync's
    double syncPilot_ = 0;                // the pilot's half before it
    bool haveData_ = false;               // a sync has set them
    double dataLevel_ = 0;                // the data's mean distance from the middle, followed
    unsigned pilotRun_ = 0;               // halves of a pilot of much the same length, so far
    double lastPilot_ = 0;
    double maxLagSamples_ = 0;
    double spreadSamples_ = 1; // how far hiss moves an edge
    double shortestPilot_ = 0, longestPilot_ = 0;
    // The signal's running sum up to each sample (the sum before sample n at n & RING_MASK).
    std::vector<double> sums_;
    double total_ = 0;
    bool started_ = false;
    uint64_t first_ = 0;
    uint64_t next_ = 0;
    // The edges held, after a few already given (the context of the next ones).
    std::vector<Edge> edges_;
    size_t given_ = 0;  // how many at the front have been given
    size_t cursor_ = 0; // the next edge to look at
    bool held_ = false;
    double oldestHeld_ = 0;
    std::vector<double> ready_;
    // The dynamic programme's tables, kept between uses.
    std::vector<double> score_;
    std::vector<int32_t> from_;
    std::vector<double> fitted_;
    double fitLength_ = 0; // samples
    std::vector<double> cost_[2];
};

} // namespace pc
