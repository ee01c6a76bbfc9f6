// Finds the blocks in a stream of level changes, as they come, where a loader finds them: cuts
// it into stretches at every silence that ends a block and frames each with the block framer
// (block_framer.h), in bounded memory. A block ends where a loader's time-out ends it: at a half,
// or after the sync at a bit (two halves), as long as the time-out; hiss that fills the gap after
// a block with short halves leaves such a bit, and the next block is looked for after it. Of a
// stretch it keeps only what the framer can use: until a run of even halves as long as a pilot has
// begun, the current run alone (the framer takes the first such run as the pilot, so nothing
// before it counts); from there on the block, up to a length no tape block reaches.
#pragma once

#include "platform/deck/signal/block_framer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

// A block found, with where it lies: the ticks of its pilot's first edge, of its sync's first
// edge (where it has one), of the edge after its last whole byte, and of its stretch's last edge.
// block.pilotStart is 0: the stretch is kept from the pilot on.
struct FoundBlock {
    FramedBlock block;
    uint64_t pilotTick = 0;
    uint64_t syncTick = 0;
    uint64_t endTick = 0;
    uint64_t stretchEndTick = 0;
    // The pilot's first edge among the stream's (0: its first): the level after it, where the
    // stream starts low and every edge changes it, is high when it is even.
    uint64_t pilotEdge = 0;
    uint32_t syncHalves[2] = {0, 0}; // the sync's two halves (ticks)
    // Every half lies well within its kind's length: the pilot's near their mean, the sync's
    // far below it right after the pilot, each bit's near its value's. A loader that judges
    // lengths by fixed thresholds between the kinds reads such a block as framed; of a block
    // that is not clean (a half moved by hiss or a click), it may read other bytes.
    bool clean = false;

    // The pilot's halves up to the sync, at the pilot's mean: where hiss broke the pilot, the
    // framer counts its first even run alone, and passes over the rest before the sync.
    size_t pilotSpanHalves() const;
};

class BlockFinder {
  public:
    // A pilot is a run of at least leastPilotHalves halves, as for frameBlock. A sync is looked
    // for only after syncAfterHalves halves of it, as a loader counts its pilot first: a short
    // half before then (a click, hiss) starts the search for a pilot again after it.
    explicit BlockFinder(size_t leastPilotHalves, size_t syncAfterHalves = 0)
        : leastPilotHalves_(leastPilotHalves), syncAfterHalves_(syncAfterHalves) {}

    // The next level change (ticks never decrease); appends a block to `found` when a stretch
    // with one ends.
    void edge(uint64_t tick, std::vector<FoundBlock>& found);
    // Nothing changes before `tick`: a stretch that has been silent long enough ends.
    void quiet(uint64_t tick, std::vector<FoundBlock>& found);
    // No more changes: the open stretch ends.
    void finish(std::vector<FoundBlock>& found);
    // No block found from now on has its pilot start before this tick (UINT64_MAX after finish).
    uint64_t earliestStart() const;

  private:
    void endStretch(std::vector<FoundBlock>& found);
    // Frames the halves kept (a pilot and what follows it) and hands on the block.
    void frame(std::vector<FoundBlock>& found);
    // A half while no pilot has begun (`from`: the edge it starts at), and after the pilot.
    void search(uint16_t half, uint64_t from, uint64_t fromEdge);
    void sync(uint16_t half);

    // A stretch this many halves long is cut there: a block of 65,535 bytes has about 1.06
    // million halves.
    static constexpr size_t MOST_HALVES = 2u << 20;

    size_t leastPilotHalves_;
    size_t syncAfterHalves_;
    std::vector<uint16_t> halves_; // from the current run's (or the pilot's) first
    uint64_t firstTick_ = 0;       // the edge that starts halves_[0]
    uint64_t firstEdge_ = 0;       // ...its place among the stream's edges
    uint64_t edges_ = 0;           // the stream's edges so far
    uint64_t lastTick_ = 0;
    bool open_ = false; // a stretch is open: it holds lastTick_'s edge
    // Where the stretch is: looking for a pilot, in one, looking for the sync, in the bits.
    enum class Phase { Search, Pilot, Sync, Bits };
    Phase phase_ = Phase::Search;
    uint64_t pilotTicks_ = 0;
    size_t pilotEnd_ = 0;    // the pilot's halves
    size_t bitsFrom_ = 0;    // the first bit's first half
    uint64_t quietFrom_ = 0; // while none is: no edge comes before this tick
};

} // namespace pc
