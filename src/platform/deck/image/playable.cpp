#include "platform/deck/image/playable.h"

#include "platform/deck/image/image_cut.h"
#include "platform/deck/image/little_endian.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pc {
namespace {

using Table = libspectrum_tape_generalised_data_symbol_table;

// The bytes a generalised data block's body (after its 32-bit length) must have for what its
// fields say it holds: the pause, both tables' sizes, the tables, the pilot's runs and the data.
uint64_t generalisedBodyBytes(const uint8_t* body) {
    constexpr uint64_t FIELDS = 14;
    const uint32_t runs = le(body + 2, 4), symbols = le(body + 8, 4);
    // A table of 0 symbols that is used has 256.
    const uint64_t pilotTable = body[7] == 0 && runs != 0 ? 256 : body[7];
    const uint64_t dataTable = body[13] == 0 && symbols != 0 ? 256 : body[13];
    uint64_t bytes = FIELDS;
    if (runs != 0) {
        bytes += pilotTable * (1 + 2 * uint64_t(body[6])) + 3 * uint64_t(runs);
    }
    if (symbols != 0) {
        unsigned bits = 0;
        while ((1u << bits) < dataTable) {
            ++bits;
        }
        bytes += dataTable * (1 + 2 * uint64_t(body[12])) + (bits * uint64_t(symbols) + 7) / 8;
    }
    return bytes;
}

// Which bit values a PZX data block plays: its first `count` bits, most significant first.
void bitsPlayed(libspectrum_tape_block* block, bool& zeros, bool& ones) {
    zeros = ones = false;
    const size_t length = libspectrum_tape_block_data_length(block);
    const libspectrum_byte* data = libspectrum_tape_block_data(block);
    if (libspectrum_tape_block_count(block) == 0 || length == 0 || !data) {
        return;
    }
    const size_t lastBits = libspectrum_tape_block_bits_in_last_byte(block);
    for (size_t i = 0; i < length && !(zeros && ones); ++i) {
        const size_t bits = i + 1 == length ? std::min<size_t>(lastBits, 8) : 8;
        const unsigned mask = (0xFF00u >> bits) & 0xFFu; // the byte's first `bits` bits
        zeros = zeros || (data[i] & mask) != mask;
        ones = ones || (data[i] & mask) != 0;
    }
}

// The bytes libspectrum took for a generalised data block's data: the symbols' bits rounded up
// to whole bytes, counted in 32 bits as it counts them (so a count too large for that wraps).
uint32_t generalisedDataBytes(libspectrum_tape_block* block) {
    const Table* data = libspectrum_tape_block_data_table(block);
    const uint32_t symbols = libspectrum_tape_generalised_data_symbol_table_symbols_in_block(data);
    const auto bits = uint32_t(libspectrum_tape_block_bits_per_data_symbol(block));
    return uint32_t(bits * symbols + 7u) / 8u;
}

// Why libspectrum cannot play this generalised data block (TZX ID 0x19), or "".
std::string generalisedFault(libspectrum_tape_block* block) {
    const Table* pilot = libspectrum_tape_block_pilot_table(block);
    const Table* data = libspectrum_tape_block_data_table(block);
    const uint32_t runs = libspectrum_tape_generalised_data_symbol_table_symbols_in_block(pilot);
    const uint32_t symbols = libspectrum_tape_generalised_data_symbol_table_symbols_in_block(data);
    if (runs != 0) {
        // Every pilot run plays its symbol's pulses from the table, and the data follows.
        if (libspectrum_tape_generalised_data_symbol_table_max_pulses(pilot) == 0) {
            return "its pilot symbols have no pulses";
        }
        const unsigned inTable =
            libspectrum_tape_generalised_data_symbol_table_symbols_in_table(pilot);
        for (uint32_t i = 0; i < runs; ++i) {
            if (libspectrum_tape_block_pilot_symbols(block, i) >= inTable) {
                return "a pilot symbol is not in its table";
            }
        }
        if (symbols == 0) {
            return "its pilot is followed by no data";
        }
    }
    if (symbols == 0) {
        return "";
    }
    if (libspectrum_tape_generalised_data_symbol_table_max_pulses(data) == 0) {
        return "its data symbols have no pulses";
    }
    const uint64_t bits = libspectrum_tape_block_bits_per_data_symbol(block);
    if (bits > 8 || bits * symbols > uint64_t(generalisedDataBytes(block)) * 8) {
        return "it has more symbols than data";
    }
    // A table whose size is no power of two leaves symbol numbers past its end.
    const unsigned inTable = libspectrum_tape_generalised_data_symbol_table_symbols_in_table(data);
    if (bits != 0 && inTable < (1u << bits)) {
        const libspectrum_byte* bytes = libspectrum_tape_block_data(block);
        uint64_t at = 0;
        for (uint32_t i = 0; i < symbols; ++i) {
            unsigned symbol = 0;
            for (uint64_t b = 0; b < bits; ++b, ++at) {
                symbol = symbol << 1 | ((bytes[at / 8] >> (7 - at % 8)) & 1u);
            }
            if (symbol >= inTable) {
                return "a data symbol is not in its table";
            }
        }
    }
    return "";
}

// Why libspectrum cannot play this block, or "".
std::string blockFault(libspectrum_tape_block* block) {
    switch (libspectrum_tape_block_type(block)) {
    case LIBSPECTRUM_TAPE_BLOCK_PULSES:
        return libspectrum_tape_block_count(block) == 0 ? "a list of no pulses" : "";
    case LIBSPECTRUM_TAPE_BLOCK_TURBO:
    case LIBSPECTRUM_TAPE_BLOCK_PURE_DATA:
    case LIBSPECTRUM_TAPE_BLOCK_RAW_DATA: {
        const size_t bits = libspectrum_tape_block_bits_in_last_byte(block);
        return libspectrum_tape_block_data_length(block) == 0 || bits < 1 || bits > 8
                   ? "data with no bits"
                   : "";
    }
    case LIBSPECTRUM_TAPE_BLOCK_DATA_BLOCK: {
        // A PZX data block plays each bit as its value's pulses.
        bool zeros = false, ones = false;
        bitsPlayed(block, zeros, ones);
        if (zeros && libspectrum_tape_block_bit0_pulse_count(block) == 0) {
            return "its 0 bits have no pulses";
        }
        if (ones && libspectrum_tape_block_bit1_pulse_count(block) == 0) {
            return "its 1 bits have no pulses";
        }
        return "";
    }
    case LIBSPECTRUM_TAPE_BLOCK_GENERALISED_DATA:
        return generalisedFault(block);
    case LIBSPECTRUM_TAPE_BLOCK_RLE_PULSE:
        return libspectrum_tape_block_data_length(block) == 0 ? "a recording of no pulses" : "";
    default:
        return "";
    }
}

// True when every one of the block's `count` pulses has the length 0.
bool allPulsesZero(libspectrum_tape_block* block, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (libspectrum_tape_block_pulse_lengths(block, i) != 0) {
            return false;
        }
    }
    return true;
}

// The same changes of level at one instant: the first keeps its meaning (a block may start by
// setting the level rather than changing it), the others only their number, odd or even.
size_t sameAtOneInstant(size_t count) {
    return count <= 2 ? count : 2 - count % 2;
}

void mendBlock(libspectrum_tape_block* block) {
    switch (libspectrum_tape_block_type(block)) {
    case LIBSPECTRUM_TAPE_BLOCK_PURE_TONE: {
        const size_t pulses = libspectrum_tape_block_count(block);
        if (pulses == 0) {
            // A block with nothing to play; a tone owns no memory to free as another type.
            libspectrum_tape_block_set_type(block, LIBSPECTRUM_TAPE_BLOCK_GROUP_END);
        } else if (libspectrum_tape_block_pulse_length(block) == 0) {
            libspectrum_tape_block_set_count(block, sameAtOneInstant(pulses));
        }
        break;
    }
    case LIBSPECTRUM_TAPE_BLOCK_PULSES: {
        const size_t pulses = libspectrum_tape_block_count(block);
        if (pulses > 2 && allPulsesZero(block, pulses)) {
            libspectrum_tape_block_set_count(block, sameAtOneInstant(pulses));
        }
        break;
    }
    case LIBSPECTRUM_TAPE_BLOCK_GENERALISED_DATA: {
        // libspectrum reads the byte after the data (the first of a symbol after the last one),
        // and the first byte of data that has none: give it one, of zeros.
        const size_t bytes = generalisedDataBytes(block);
        auto* padded = libspectrum_new(libspectrum_byte, bytes + 1);
        if (libspectrum_byte* data = libspectrum_tape_block_data(block)) {
            std::memcpy(padded, data, bytes);
            libspectrum_free(data);
        }
        padded[bytes] = 0;
        libspectrum_tape_block_set_data(block, padded);
        break;
    }
    default:
        break;
    }
}

} // namespace

int findUnreadableTzxBlock(const uint8_t* data, size_t length, std::string& why) {
    constexpr size_t HEADER = 10; // "ZXTape!" 0x1A, major and minor version
    int index = 1;
    for (size_t at = HEADER; at < length; ++index) {
        bool whole = false;
        const size_t block = tzxBlockLength(data + at, length - at, whole);
        if (block == 0 || !whole) {
            return 0; // an ID libspectrum refuses, or the file is cut short: it reads no further
        }
        const uint32_t body = block >= 5 ? le(data + at + 1, 4) : 0;
        if (data[at] == 0x19 && body >= 14 && generalisedBodyBytes(data + at + 5) != body) {
            why = "its symbol tables and data do not fill it";
            return index;
        }
        at += block;
    }
    return 0;
}

int findUnreadableWarajevoBlock(const uint8_t* data, size_t length, uint64_t& blocks,
                                uint64_t& unpacked, std::string& why) {
    // A block: its previous and next blocks' offsets, a size (0xFFFF packed, 0xFFFE samples),
    // a flag or status byte, then for the packed kinds the sizes unpacked and packed, the
    // packing's signature, and the data.
    constexpr uint32_t END = 0xFFFFFFFF;
    constexpr size_t FIELDS = 17;
    blocks = unpacked = 0;
    if (length < 12) {
        return 0; // libspectrum refuses it
    }
    int index = 1;
    for (uint64_t offset = le(data, 4); offset != END; ++index) {
        if (offset > length || length - offset < 8) {
            why = "it lies past the file's end";
            return index;
        }
        const uint32_t next = le(data + offset + 4, 4);
        if (next == END) {
            return 0; // the chain's end
        }
        if (length - offset < FIELDS || next <= offset) {
            why = length - offset < FIELDS ? "it lies past the file's end"
                                           : "it leads back to a block before it";
            return index;
        }
        const uint32_t size = le(data + offset + 8, 2);
        unpacked += size >= 0xFFFE ? le(data + offset + 11, 2) + 2u : size + 2u;
        ++blocks;
        offset = next;
    }
    return 0;
}

int findUnplayableBlock(libspectrum_tape* tape, std::string& why) {
    libspectrum_tape_iterator it;
    int index = 1;
    for (libspectrum_tape_block* block = libspectrum_tape_iterator_init(&it, tape); block;
         block = libspectrum_tape_iterator_next(&it), ++index) {
        if (std::string fault = blockFault(block); !fault.empty()) {
            why = fault;
            return index;
        }
    }
    return 0;
}

void mendForPlaying(libspectrum_tape* tape) {
    libspectrum_tape_iterator it;
    for (libspectrum_tape_block* block = libspectrum_tape_iterator_init(&it, tape); block;
         block = libspectrum_tape_iterator_next(&it)) {
        mendBlock(block);
    }
    // The first block was set up to play when it was read, before it was mended.
    if (libspectrum_tape_present(tape)) {
        libspectrum_tape_nth_block(tape, 0);
    }
}

} // namespace pc
