// Which reading of a block the reader is played: the choice at one place of the tape among every
// reading of every take that framed a block there.
//
// A reading's block checks out when its check byte holds, its pilot (up to the sync) is long
// enough for the reader, and, after a header, a data block has the length and the flag the header
// names (a block whose check byte holds by chance seldom has them too). Where several check out and
// differ, the bytes that most readings agree with win, the earliest reading among them (the first
// take's default reading first). Where none does, the bytes are settled by a vote where at least
// three readings framed the block: every byte must have a clear majority of the readings that have
// it, and the result must check out. Otherwise the default reading plays what it has.
#pragma once

#include "platform/deck/signal/block_finder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

// One reading of the block at a place: which take and reading framed it (0-based, the default
// reading 0), and what it framed.
struct BlockReading {
    unsigned take = 0;
    unsigned reading = 0;
    const FoundBlock* found = nullptr;
};

// What the block before names for the next: a good standard header (flag 0x00, 19 bytes) names a
// data block of its length (bytes 12 and 13) plus the flag and the check byte, with the flag 0xFF.
struct HeaderNames {
    bool known = false;
    size_t bytes = 0;
};
HeaderNames headerNames(const std::vector<uint8_t>& block);

// The reader's pilot: 500 periods in a row (the pilot search's count), so 1,000 halves and the
// one that starts the first period.
constexpr size_t READER_PILOT_HALVES = 1001;

struct BlockChoice {
    enum Kind {
        None,    // no reading checks out and none can be settled: the default reading plays
        Reading, // readings[chosen] plays
        Settled, // `bytes`, settled from `voters` readings, play at readings[chosen]'s timings
    };
    Kind kind = None;
    size_t chosen = 0;
    size_t agreeing = 0; // Reading: the readings that framed the same bytes
    size_t voters = 0;
    std::vector<uint8_t> bytes; // Settled: the bytes; Reading: a copy of the chosen bytes
};

// Whether a block framed by a reading checks out, after a block that named `names`.
bool checksOut(const FoundBlock& found, const HeaderNames& names);

// readings: in the order of preference (take, then reading).
BlockChoice chooseBlock(const std::vector<BlockReading>& readings, const HeaderNames& names);

} // namespace pc
