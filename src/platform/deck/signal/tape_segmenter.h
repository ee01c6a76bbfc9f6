// Cuts a stretch of signal (the halves between two silences) into what a tape holds, in order:
// blocks (each framed by the block framer, which ends a block where its bits end, so that a turbo
// block straight after a standard one is a block of its own), tones (a pilot with no block after
// it) and the pulses in between (noise, clicks, loaders of other shapes). Nothing of the stretch
// is left out: the pieces cover it from its first half to its last.
#pragma once

#include "platform/deck/signal/block_framer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

// A block's pilot has at least this many halves; a tone as many.
constexpr size_t SEGMENT_LEAST_PILOT_HALVES = 128;

struct TapeSegment {
    enum Kind { Block, Tone, Pulses } kind = Pulses;
    size_t from = 0, to = 0; // halves[from, to) of the stretch
    FramedBlock block;       // a Block's; its indices count from halves[base]
    size_t base = 0;
};

class TapeSegmenter {
  public:
    // The stretch's pieces, appended to `segments`. A good standard header names the length of
    // the block after it, here or in the next stretch, which then ends there.
    void segment(const uint32_t* halves, size_t count, std::vector<TapeSegment>& segments);
    void reset() { namedLength_ = SIZE_MAX; }

  private:
    size_t namedLength_ = SIZE_MAX; // flag, data and check byte, from the last header
};

} // namespace pc
