// A block played at the timings a reading measured for it: its pilot's halves at their mean, up to
// where its sync was, the sync's two halves as they were, and each bit's halves at the mean of
// that value's halves. The
// reader reads it exactly as the bytes given, whichever reading (or vote) they come from.
#pragma once

#include "platform/deck/signal/block_finder.h"

#include <cstdint>
#include <vector>

namespace pc {

// Appends the block's level changes to `edges`, the pilot's first at `start`: `timing` gives the
// pilot (its halves and their length), the sync and the bits' halves; `bytes` what the bits say.
// Returns the tick of the last change.
uint64_t renderBlock(const FoundBlock& timing, const std::vector<uint8_t>& bytes, uint64_t start,
                     std::vector<uint64_t>& edges);

} // namespace pc
