#include "platform/deck/image/image_cost.h"

#include "platform/deck/image/image_cut.h"
#include "platform/deck/image/little_endian.h"
#include "platform/deck/image/playable.h"

#include <string>

#include <algorithm>
#include <cstring>

namespace pc {
namespace {

// Measured on libspectrum 1.5 with glibc: a block takes 88 bytes of allocations and, with its
// place in the tape's list and the allocator's overheads, 118 to 148 bytes of memory; each
// string or entry of a list (an archive's texts, a selection's, a hardware list's) some 45.
constexpr uint64_t BLOCK_BYTES = 160;
constexpr uint64_t ENTRY_BYTES = 64;
// Bytes of memory per byte of a PZX pulse list, in which each pulse of 2 bytes becomes a count
// and a length of 12, in lists that double as they are read.
constexpr uint64_t PULSE_LIST_FACTOR = 12;

// A TZX block of `length` bytes (its ID included) at p.
uint64_t tzxBlockCost(const uint8_t* p, size_t length) {
    switch (p[0]) {
    case 0x5A:
        return 0; // glue, skipped
    case 0x13:
        return BLOCK_BYTES + 3 * length; // pulse lengths of 16 bits kept in 32
    case 0x19: {
        // The data and the runs as they are; each symbol of the two tables a small allocation.
        // After the ID, the length and the pause: the pilot's and the data's counts, pulses
        // and table sizes (0 for 256).
        if (length < 19) {
            return BLOCK_BYTES + length;
        }
        const uint64_t symbols = uint64_t(p[12] == 0 ? 256 : p[12]) + (p[18] == 0 ? 256 : p[18]);
        return BLOCK_BYTES + length + ENTRY_BYTES * symbols;
    }
    case 0x28: // select: an offset and a text a choice
    case 0x32: // archive info: an ID and a text an entry
        return BLOCK_BYTES + length + ENTRY_BYTES * (length > 3 ? p[3] : 0);
    case 0x33: // hardware: three bytes an entry, three ints kept
        return BLOCK_BYTES + 5 * length;
    case 0x21:
    case 0x30:
    case 0x31:
        return BLOCK_BYTES + length + ENTRY_BYTES; // a text
    default:
        return BLOCK_BYTES + length; // the data, copied
    }
}

ImageCost tzxCost(const uint8_t* data, size_t length) {
    constexpr size_t HEADER = 10;
    ImageCost cost;
    for (size_t at = HEADER; at < length;) {
        bool whole = false;
        const size_t block = tzxBlockLength(data + at, length - at, whole);
        if (block == 0) {
            break; // libspectrum reads no further
        }
        cost.bytes += tzxBlockCost(data + at, std::min(block, length - at));
        cost.blocks += data[at] != 0x5A;
        at += block;
    }
    return cost;
}

ImageCost pzxCost(const uint8_t* data, size_t length) {
    ImageCost cost;
    for (size_t at = 0; length - at >= 8;) {
        const uint8_t* tag = data + at;
        const size_t body = std::min<size_t>(le(tag + 4, 4), length - at - 8);
        const uint8_t* start = tag + 8;
        uint64_t bytes = BLOCK_BYTES + body;
        if (std::memcmp(tag, "PULS", 4) == 0) {
            bytes = BLOCK_BYTES + PULSE_LIST_FACTOR * body;
        } else if (std::memcmp(tag, "PZXT", 4) == 0) {
            // Texts, each ended by a 0.
            bytes += ENTRY_BYTES * (1 + uint64_t(std::count(start, start + body, 0)));
        } else if (std::memcmp(tag, "BRWS", 4) == 0) {
            bytes += ENTRY_BYTES; // one text
        }
        cost.bytes += bytes;
        ++cost.blocks;
        at += 8 + body;
    }
    return cost;
}

// TAP and its kin: each block a 16-bit length and its bytes. SPC, STA and LTP leave the flag and
// the check byte out of the length, and an STA file the check byte out of the file.
ImageCost tapCost(libspectrum_id_t type, const uint8_t* data, size_t length) {
    const bool plain = type == LIBSPECTRUM_ID_TAPE_TAP;
    const size_t stored = type == LIBSPECTRUM_ID_TAPE_STA ? 1 : plain ? 0 : 2;
    ImageCost cost;
    for (size_t at = 0; length - at >= 2;) {
        const size_t block = le(data + at, 2) + stored;
        cost.bytes += BLOCK_BYTES + block + (plain ? 0 : 2);
        ++cost.blocks;
        at += 2 + std::min(block, length - at - 2);
    }
    return cost;
}

} // namespace

ImageCost libspectrumCost(libspectrum_id_t type, const uint8_t* data, size_t length) {
    switch (type) {
    case LIBSPECTRUM_ID_TAPE_TZX:
        return tzxCost(data, length);
    case LIBSPECTRUM_ID_TAPE_PZX:
        return pzxCost(data, length);
    case LIBSPECTRUM_ID_TAPE_TAP:
    case LIBSPECTRUM_ID_TAPE_SPC:
    case LIBSPECTRUM_ID_TAPE_STA:
    case LIBSPECTRUM_ID_TAPE_LTP:
        return tapCost(type, data, length);
    case LIBSPECTRUM_ID_TAPE_CSW:
        return ImageCost{BLOCK_BYTES + length, 1}; // the pulses, copied
    case LIBSPECTRUM_ID_TAPE_WARAJEVO: {
        // Its blocks as far as its chain is sound (where it is not, libspectrum is not asked).
        uint64_t blocks = 0, unpacked = 0;
        std::string why;
        findUnreadableWarajevoBlock(data, length, blocks, unpacked, why);
        return ImageCost{blocks * BLOCK_BYTES + unpacked, blocks};
    }
    default: {
        // A format not walked here: a block at most every 8 bytes, each unpacking to some times
        // its size.
        const uint64_t blocks = length / 8 + 1;
        return ImageCost{blocks * BLOCK_BYTES + 16 * uint64_t(length), blocks};
    }
    }
}

} // namespace pc
