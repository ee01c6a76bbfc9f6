// Every reading of a recording, and every take of a tape, merged into the one stream the tape
// input plays.
//
// Each take (a recording, or one channel of one) is read with every reading worth having, each
// in a thread of its own that frames its blocks as they come (reading_worker.h). The blocks of a
// take's readings are matched by their sync, which every reading of the same block places within
// a fraction of a half; the takes' blocks are matched by their place on the tape (the first takes'
// good blocks in common give the offset between them, and every good block in common after that
// keeps it) and their header. At each place the block is chosen (block_choice.h), and:
//   - where it is the first take's default reading's own, that reading plays it as it is;
//   - otherwise the chosen block is played in its place, at its measured timings
//     (block_render.h), with silence before it (the reader is never left half-way through
//     another block) and after it (the reader's time-out that ends a block).
// Between blocks the first take's default reading plays. What is played is one timeline, on which
// a block from a slower take moves what follows it later. The same takes give the same stream
// every time: the threads decide only when, never what.
#pragma once

#include "platform/deck/deck.h"
#include "platform/deck/merge/reading_worker.h"

#include <memory>
#include <string>
#include <vector>

namespace pc {

// One take: a reader for each reading (the default first) and each reading's name.
struct TakeReadings {
    std::vector<std::unique_ptr<EdgeReader>> readers;
    std::vector<std::string> names;
};

// `play` is the first take's default reading as a source: its level changes are those of
// takes[0].readers[0].
std::unique_ptr<TapeSource> makeMergedSource(std::unique_ptr<TapeSource> play,
                                             std::vector<TakeReadings> takes);

} // namespace pc
