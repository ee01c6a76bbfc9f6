// What holding an image costs: libspectrum keeps every block of a tape it reads in memory of its
// own (some 120 bytes a block, before its data), copies the data and widens some tables, so an
// image of many small blocks takes a hundred times its size. The image is walked here, as its
// reader walks it, before libspectrum reads it, so that one that would take too much is refused
// with a reason instead of exhausting the memory (libspectrum aborts when an allocation fails).
#pragma once

#include <libspectrum.h>

#include <cstddef>
#include <cstdint>

namespace pc {

struct ImageCost {
    uint64_t bytes = 0;  // at most this much memory (the host's allocations included)
    uint64_t blocks = 0; // of so many blocks
};

// The cost of libspectrum reading `data` as an image of `type` (a CSW recording as the pulses
// image/csw.h prepares). A part after a damage or a cut counts as blocks too, as if whole.
ImageCost libspectrumCost(libspectrum_id_t type, const uint8_t* data, size_t length);

} // namespace pc
