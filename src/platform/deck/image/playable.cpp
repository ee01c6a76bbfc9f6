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

namespace {

// A Warajevo block's fields, from its start: the offsets of the blocks before and after it, its
// size (or a mark), its flag or status byte; a packed block or one of samples then has its sizes
// unpacked and packed and the last command byte's index (its "signature"), then its data.
constexpr size_t WARAJEVO_NEXT = 4, WARAJEVO_SIZE = 8, WARAJEVO_FLAG = 10, WARAJEVO_UNPACKED = 11,
                 WARAJEVO_PACKED = 13, WARAJEVO_SIGNATURE = 15, WARAJEVO_DATA = 17;
constexpr uint32_t WARAJEVO_PACKED_BLOCK = 0xFFFF, WARAJEVO_SAMPLES = 0xFFFE;

// The packing: command bytes, read a bit at a time from the top, and after them the bytes they
// take. A 0 bit takes the next byte as it is; a 1 bit starts a repeat, whose length comes from
// the bits after it (00: 3; 010: 2, with a one-byte distance and no more bits; 011: 10 plus the
// next byte; 100: 4, 101: 5, 1100: 6, 1101: 7, 1110: 8, 1111: 9), then its distance: the next
// byte, and from the bit beside it its high byte (1: none; 0000: 1; 0001: 2; 00100: 3; 00101: 4;
// 00110: 5; 00111: 6; 01 and four bits: those plus 7). A distance d repeats the bytes that begin
// d - 1 before the next one.
class WarajevoUnpacker {
public:
    WarajevoUnpacker(const uint8_t* src, size_t srcLength, size_t signature, size_t length)
        : src_(src), srcLength_(srcLength), signature_(signature), length_(length) {}

    bool run(std::vector<uint8_t>& out, std::string& why) {
        out_ = &out;
        size_t command = 0;
        take_ = signature_ + 1;
        while (command <= signature_ && out.size() < length_) {
            if (command >= srcLength_) {
                why = "its packed data ends before its bytes do";
                return false;
            }
            const uint8_t bits = src_[command++];
            for (int i = 0; i < 8 && out.size() < length_; ++i) {
                if (!bit((bits & (0x80 >> i)) != 0, why)) {
                    return false;
                }
            }
        }
        if (out.size() != length_) {
            why = "its packed data ends before its bytes do";
            return false;
        }
        return true;
    }

private:
    bool next(unsigned& byte, std::string& why) {
        if (take_ >= srcLength_) {
            why = "its packed data ends before its bytes do";
            return false;
        }
        byte = src_[take_++];
        return true;
    }

    bool bit(bool one, std::string& why) {
        switch (phase_) {
        case Phase::Plain: {
            if (one) {
                phase_ = Phase::Length;
                code_ = 1;
                return true;
            }
            unsigned byte = 0;
            if (!next(byte, why)) {
                return false;
            }
            out_->push_back(uint8_t(byte));
            return true;
        }
        case Phase::Length:
            return lengthBit(one, why);
        case Phase::Distance:
            return distanceBit(one, why);
        }
        return true;
    }

    // A code's bits so far are kept behind a leading 1 (1: none yet, 0b10: "0", 0b101: "01").
    bool lengthBit(bool one, std::string& why) {
        code_ = code_ << 1 | unsigned(one);
        unsigned byte = 0;
        switch (code_) {
        case 0b100: size_ = 3; break;
        case 0b1010: // a short repeat: its distance is one byte, and it is done
            size_ = 2;
            if (!next(byte, why)) {
                return false;
            }
            distance_ = byte;
            return repeat(why);
        case 0b1011:
            if (!next(byte, why)) {
                return false;
            }
            size_ = 10 + byte;
            break;
        case 0b1100: size_ = 4; break;
        case 0b1101: size_ = 5; break;
        case 0b11100: size_ = 6; break;
        case 0b11101: size_ = 7; break;
        case 0b11110: size_ = 8; break;
        case 0b11111: size_ = 9; break;
        default: return true; // more bits to come
        }
        phase_ = Phase::Distance;
        code_ = 1;
        return true;
    }

    bool distanceBit(bool one, std::string& why) {
        if (!lowTaken_) {
            unsigned byte = 0;
            if (!next(byte, why)) {
                return false;
            }
            distance_ = byte;
            lowTaken_ = true;
            if (one) {
                return repeat(why);
            }
            code_ = 0b10;
            return true;
        }
        if (code_ == 0b101) { // "01" and four bits
            high_ = high_ << 1 | unsigned(one);
            if (++highBits_ == 4) {
                distance_ += (high_ + 7) << 8;
                return repeat(why);
            }
            return true;
        }
        code_ = code_ << 1 | unsigned(one);
        switch (code_) {
        case 0b10000: distance_ += 1u << 8; return repeat(why);
        case 0b10001: distance_ += 2u << 8; return repeat(why);
        case 0b100100: distance_ += 3u << 8; return repeat(why);
        case 0b100101: distance_ += 4u << 8; return repeat(why);
        case 0b100110: distance_ += 5u << 8; return repeat(why);
        case 0b100111: distance_ += 6u << 8; return repeat(why);
        default: return true;
        }
    }

    // Byte by byte: a repeat may take bytes it has just written itself.
    bool repeat(std::string& why) {
        std::vector<uint8_t>& out = *out_;
        if (distance_ < 2 || distance_ - 1 > out.size() || out.size() + size_ > length_) {
            why = distance_ < 2 || distance_ - 1 > out.size()
                      ? "its packed data repeats bytes before its start"
                      : "its packed data runs past its bytes";
            return false;
        }
        size_t from = out.size() - (distance_ - 1);
        for (unsigned i = 0; i < size_; ++i) {
            out.push_back(out[from + i]);
        }
        phase_ = Phase::Plain;
        code_ = 1;
        distance_ = size_ = high_ = highBits_ = 0;
        lowTaken_ = false;
        return true;
    }

    enum class Phase { Plain, Length, Distance };
    const uint8_t* src_;
    size_t srcLength_, signature_, length_, take_ = 0;
    std::vector<uint8_t>* out_ = nullptr;
    Phase phase_ = Phase::Plain;
    unsigned code_ = 1, size_ = 0, distance_ = 0, high_ = 0, highBits_ = 0;
    bool lowTaken_ = false;
};

void put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = uint8_t(value);
    out[at + 1] = uint8_t(value >> 8);
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    put16(out, at, value & 0xFFFF);
    put16(out, at + 2, value >> 16);
}

} // namespace

int unpackWarajevo(const uint8_t* data, size_t length, std::vector<uint8_t>& out,
                   std::string& why) {
    constexpr uint32_t END = 0xFFFFFFFF;
    constexpr size_t HEADER = 12;
    out.assign(data, data + std::min(length, HEADER));
    if (length < HEADER) {
        return 0; // libspectrum refuses it
    }
    if (le(data, 4) == END) {
        return 0; // a tape of no blocks
    }
    put32(out, 0, uint32_t(HEADER));
    int index = 1;
    uint32_t previous = 0;
    std::vector<uint8_t> bytes;
    for (uint64_t offset = le(data, 4);; ++index) {
        // findUnreadableWarajevoBlock has checked the chain: each block lies in the file and
        // leads on, to the end's mark.
        const uint8_t* block = data + offset;
        const uint32_t next = le(block + WARAJEVO_NEXT, 4);
        const size_t at = out.size();
        if (next == END) {
            out.resize(at + WARAJEVO_DATA, 0);
            put32(out, at, previous);
            put32(out, at + WARAJEVO_NEXT, END);
            return 0;
        }
        const uint32_t size = le(block + WARAJEVO_SIZE, 2);
        const size_t available = length - offset;
        size_t whole = 0;      // the block's bytes as they are in the file
        bool unpacked = false; // or its bytes unpacked into `bytes`
        if (size == WARAJEVO_PACKED_BLOCK || size == WARAJEVO_SAMPLES) {
            const uint32_t unpackedLength = le(block + WARAJEVO_UNPACKED, 2);
            const uint32_t packedLength = le(block + WARAJEVO_PACKED, 2);
            const bool packed = size == WARAJEVO_PACKED_BLOCK || packedLength != unpackedLength;
            whole = WARAJEVO_DATA + packedLength;
            if (packed && size == WARAJEVO_PACKED_BLOCK && unpackedLength >= WARAJEVO_SAMPLES) {
                // Its plain form cannot say so long a size, and libspectrum's unpacker is not
                // to be trusted with it.
                why = "it unpacks to " + std::to_string(unpackedLength) +
                      " bytes, more than a Spectrum's memory holds";
                out.clear();
                return index;
            }
            if (packed && available < whole) {
                why = "its packed data lies past the file's end";
                out.clear();
                return index;
            }
            if (packed) {
                bytes.clear();
                // Like libspectrum's, it may read on past the packed length, but not the file.
                WarajevoUnpacker unpacker(block + WARAJEVO_DATA, available - WARAJEVO_DATA,
                                          le(block + WARAJEVO_SIGNATURE, 2), unpackedLength);
                if (!unpacker.run(bytes, why)) {
                    out.clear();
                    return index;
                }
                unpacked = true;
            }
        } else {
            whole = WARAJEVO_FLAG + 1 + size;
        }
        if (available < whole) {
            // libspectrum says so; keep what there is.
            out.insert(out.end(), block, block + available);
            return 0;
        }
        if (!unpacked) {
            out.insert(out.end(), block, block + whole);
        } else if (size == WARAJEVO_SAMPLES) {
            out.insert(out.end(), block, block + WARAJEVO_DATA);
            put16(out, at + WARAJEVO_PACKED, uint32_t(bytes.size())); // packed as it is
            out.insert(out.end(), bytes.begin(), bytes.end());
        } else {
            out.insert(out.end(), block, block + WARAJEVO_FLAG + 1);
            put16(out, at + WARAJEVO_SIZE, uint32_t(bytes.size()));
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        put32(out, at, previous);
        put32(out, at + WARAJEVO_NEXT, uint32_t(out.size()));
        previous = uint32_t(at);
        offset = next;
    }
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
