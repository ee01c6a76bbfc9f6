// The tape report's collector: what the deck plays, gathered into the report's rows and level
// tracks for the tape log and the report page (report.h) to be written from.
//
// It is fed from two sides, each in time order, and keeps only bounded figures of them:
//   - the signal: each recording's samples (a take; an audio file or the sound card's input),
//     for the level along the tape and the hum. A tape image has no samples: it is edges only.
//   - the framer: every half-period between two edges, labelled with what it is to the block
//     framer, and where each block begins and ends with what the framer made of it. The
//     collector counts each block's halves into a histogram and its timing, and finds the first
//     data half that no bit has; it never decides itself where a block lies.
// Rows are told to a listener as they close (the tape log writes its lines from them).
#pragma once

#include "platform/deck/report/hum_gauge.h"
#include "platform/deck/report/level_gauge.h"
#include "platform/deck/report/report.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc::report {

// A data half within this share of its bit's standard length (scaled by the block's pilot) is
// a half of that bit; one within neither is wrong.
constexpr double DATA_HALF_TOLERANCE = 0.3;

class Collector {
  public:
    class Listener {
      public:
        virtual ~Listener() = default;
        // A block has ended (its row complete, histogram and all); `report` names the takes
        // and readings it may come from.
        virtual void block(const Row& row, const TapeReport& report) = 0;
        // A stretch of signal that framed no block has ended at silence or at a block's pilot.
        virtual void noBlock(uint64_t startTick, uint64_t endTick, uint64_t edges) = 0;
    };

    explicit Collector(Listener* listener = nullptr) : listener_(listener) {}

    // The recordings of the tape and the ways of reading them that blocks may name; a take's
    // index is also the one its samples are fed under. A reading named twice is the one reading.
    int addTake(const std::string& name);
    int addReading(const std::string& name);

    // A take's samples, in order from its start (full scale -1 to 1).
    void signal(int take, const float* samples, size_t count, uint32_t sampleRate);

    // A half-period from one edge to the next, `high` the level it holds. A half as long as
    // silence (GAP_TICKS) ends a stretch and is counted nowhere.
    void half(uint64_t startTick, uint64_t endTick, bool high, HalfRole role);
    // The same for `count` halves in a row of one role, from startTick on, of these lengths
    // (ticks, each shorter than silence), the first holding `firstHigh` and the rest in turn.
    void halves(uint64_t startTick, const uint16_t* lengths, size_t count, bool firstHigh,
                HalfRole role);
    // A block's pilot begins at this edge; its halves follow.
    void beginBlock(uint64_t tick);
    // The block's last half has been told.
    void endBlock(const BlockSummary& framed);
    // The tape has ended: open rows close and the level tracks are complete.
    void finish();

    const TapeReport& report() const { return report_; }

  private:
    struct Take {
        uint32_t rate = 0;
        LevelGauge level;
        HumGauge hum;
        std::vector<float> probeMeans; // from the level gauge to the hum gauge
    };
    void blockHalf(uint64_t startTick, uint64_t ticks, bool high, HalfRole role);
    void dataHalf(uint64_t startTick, double ticks);
    void learnBitLengths();
    // The open block, stretch and row of stretches closed.
    void closeOpenRows();
    void closeStretch();
    void closeNoise();
    void keep(Row&& row);
    std::unique_ptr<HalfHistogram> histogram() const;

    Listener* listener_;
    TapeReport report_;
    std::vector<Take> takes_;
    bool finished_ = false;
    // The open block.
    bool inBlock_ = false;
    Row block_;
    bool pendingHalf_ = false; // a data half waiting for the other half of its bit
    bool pendingOne_ = false;
    bool pendingWrong_ = false;
    // The open block's bit halves' standard lengths at its pilot's speed, and their tolerances
    // (learnt at its first data half, once the pilot is whole).
    bool bitLengthsKnown_ = false;
    double zeroTicks_ = 0.0, oneTicks_ = 0.0;
    double zeroTolerance_ = 0.0, oneTolerance_ = 0.0;
    // The open stretch of no block, and the row of such stretches it joins.
    uint64_t stretchStart_ = 0;
    uint64_t stretchEnd_ = 0;
    uint64_t stretchEdges_ = 0;
    bool inNoise_ = false;
    Row noise_;
};

} // namespace pc::report
