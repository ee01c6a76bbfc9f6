/*
 * Writes TZX images block by block into one growing byte vector and reads images back through
 * libspectrum. The constructor puts down the file header, and each builder method appends its
 * blocks and returns the builder, so calls can be chained in playing order. Multi-byte fields pass
 * through le(), low byte first. readTzxBlocks works on its own and flattens each block into a
 * TzxBlock, so a test can compare the fields.
 */
#include "support/tzx_builder.h"

#include <libspectrum.h>

#include <algorithm>
#include <stdexcept>

namespace test {

TzxBuilder::TzxBuilder() {
    const char magic[] = "ZXTape!\x1a";
    // Only 8 bytes are copied, which leaves out the literal's terminating zero. The two bytes
    // after them are the version, 1.20.
    bytes_.assign(magic, magic + 8);
    bytes_.push_back(1);
    bytes_.push_back(20);
}

// Stores the low `count` bytes, at most 4, and drops the rest: 0x012345 with a count of 3 becomes
// 45 23 01.
void TzxBuilder::le(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes_.push_back(uint8_t(value >> (8 * i)));
    }
}

TzxBuilder& TzxBuilder::standard(const std::vector<uint8_t>& data, uint16_t pauseMs) {
    bytes_.push_back(0x10);
    le(pauseMs, 2);
    // The length field has two bytes, so the data can be at most 65535 bytes long.
    le(uint32_t(data.size()), 2);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
}

TzxBuilder& TzxBuilder::turbo(const std::vector<uint8_t>& data, uint16_t pilotT,
                              uint16_t pilotPulses, uint16_t sync1T, uint16_t sync2T,
                              uint16_t zeroT, uint16_t oneT, uint16_t pauseMs,
                              uint8_t lastByteBits) {
    bytes_.push_back(0x11);
    // The file's field order differs from the parameter order: the pilot pulse count comes after
    // the bit timings.
    for (uint16_t v : {pilotT, sync1T, sync2T, zeroT, oneT, pilotPulses}) {
        le(v, 2);
    }
    bytes_.push_back(lastByteBits);
    le(pauseMs, 2);
    le(uint32_t(data.size()), 3);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
}

TzxBuilder& TzxBuilder::tone(uint16_t pulseT, uint16_t count) {
    bytes_.push_back(0x12);
    le(pulseT, 2);
    le(count, 2);
    return *this;
}

TzxBuilder& TzxBuilder::pulses(const std::vector<uint16_t>& pulsesT) {
    // The count field is a single byte, so longer lists are split over several blocks: 600 pulses
    // become 255, 255 and 90. An empty list writes no block at all.
    for (size_t first = 0; first < pulsesT.size(); first += 255) {
        const size_t n = std::min<size_t>(255, pulsesT.size() - first);
        bytes_.push_back(0x13);
        bytes_.push_back(uint8_t(n));
        for (size_t i = 0; i < n; ++i) {
            le(pulsesT[first + i], 2);
        }
    }
    return *this;
}

TzxBuilder& TzxBuilder::pureData(const std::vector<uint8_t>& data, uint16_t zeroT, uint16_t oneT,
                                 uint16_t pauseMs, uint8_t lastByteBits) {
    bytes_.push_back(0x14);
    le(zeroT, 2);
    le(oneT, 2);
    bytes_.push_back(lastByteBits);
    le(pauseMs, 2);
    le(uint32_t(data.size()), 3);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
}

TzxBuilder& TzxBuilder::direct(const std::vector<uint8_t>& bits, uint16_t sampleT,
                               uint16_t pauseMs, uint8_t lastByteBits) {
    bytes_.push_back(0x15);
    le(sampleT, 2);
    le(pauseMs, 2);
    bytes_.push_back(lastByteBits);
    // The length counts bytes, not samples: 10 samples take 2 bytes with lastByteBits set to 2.
    le(uint32_t(bits.size()), 3);
    bytes_.insert(bytes_.end(), bits.begin(), bits.end());
    return *this;
}

// The body is built separately because the block begins with its total length, known only at the
// end. Stream bytes must be indexes into `symbols`, as a value wider than the symbol's bit width
// would run into the bits before it.
TzxBuilder& TzxBuilder::generalised(const std::vector<std::vector<uint16_t>>& symbols,
                                    const std::vector<uint8_t>& stream, uint16_t pauseMs) {
    size_t most = 0;
    for (const auto& s : symbols) {
        most = std::max(most, s.size());
    }
    // The upper limits come from one-byte fields. An alphabet of 256 still fits because it is
    // written as 0, while 0 pulses per symbol would leave nothing to play.
    if (symbols.empty() || symbols.size() > 256 || most == 0 || most > 255) {
        throw std::invalid_argument("generalised data: 1 to 256 symbols of 1 to 255 pulses");
    }
    std::vector<uint8_t> body;
    auto put = [&body](uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            body.push_back(uint8_t(value >> (8 * i)));
        }
    };
    put(pauseMs, 2);
    put(0, 4);                           // no pilot symbols
    put(0, 1);                           // pulses per pilot symbol
    put(0, 1);                           // pilot alphabet (0: 256, unused here)
    put(uint32_t(stream.size()), 4);     // data symbols
    put(uint32_t(most), 1);              // pulses per data symbol
    put(uint32_t(symbols.size() & 0xFF), 1); // the alphabet (0: 256)
    for (const auto& s : symbols) {
        put(0, 1); // each symbol toggles the level at its start
        for (size_t i = 0; i < most; ++i) {
            // Every symbol takes the same number of pulse fields, so shorter ones are padded with
            // zeros, which end the symbol early.
            put(i < s.size() ? s[i] : 0, 2);
        }
    }
    // Each symbol in as few bits as the alphabet needs, first bits first.
    unsigned bits = 1;
    // Finds the smallest width that can number the alphabet, but at least one bit: 2 symbols take
    // 1 bit, 3 take 2 and 256 take 8.
    while ((size_t(1) << bits) < symbols.size()) {
        ++bits;
    }
    uint32_t acc = 0;
    unsigned held = 0;
    for (uint8_t symbol : stream) {
        // With 2-bit symbols the stream 1, 2, 0, 1, 2 gives 0x61 and then, from the two bits left
        // over, 0x80. Bits already written stay in the accumulator, but the cast to a byte cuts
        // them off.
        acc = acc << bits | symbol;
        held += bits;
        while (held >= 8) {
            body.push_back(uint8_t(acc >> (held - 8)));
            held -= 8;
        }
    }
    if (held > 0) {
        // The leftover bits move to the top of the last byte, because symbols are read from the
        // highest bit down.
        body.push_back(uint8_t(acc << (8 - held)));
    }
    bytes_.push_back(0x19);
    le(uint32_t(body.size()), 4);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return *this;
}

TzxBuilder& TzxBuilder::pause(uint16_t ms) {
    bytes_.push_back(0x20);
    // In TZX a pause of 0 means "stop the tape" and not a silence of no length.
    le(ms, 2);
    return *this;
}

std::vector<TzxBlock> readTzxBlocks(const std::vector<uint8_t>& image) {
    libspectrum_init();
    libspectrum_tape* tape = libspectrum_tape_alloc();
    std::vector<TzxBlock> blocks;
    if (libspectrum_tape_read(tape, image.data(), image.size(), LIBSPECTRUM_ID_TAPE_TZX,
                              "test.tzx") != LIBSPECTRUM_ERROR_NONE) {
        // The tape is released before throwing, as nothing else would free it.
        libspectrum_tape_free(tape);
        throw std::runtime_error("libspectrum cannot read the image");
    }
    libspectrum_tape_iterator it;
    for (libspectrum_tape_block* b = libspectrum_tape_iterator_init(&it, tape); b;
         b = libspectrum_tape_iterator_next(&it)) {
        TzxBlock block;
        const libspectrum_tape_type type = libspectrum_tape_block_type(b);
        // Set for every block, and for types without a case below it is the only field filled in.
        block.id = int(type);
        switch (type) {
        case LIBSPECTRUM_TAPE_BLOCK_ROM:
        case LIBSPECTRUM_TAPE_BLOCK_TURBO:
        case LIBSPECTRUM_TAPE_BLOCK_PURE_DATA: {
            const libspectrum_byte* data = libspectrum_tape_block_data(b);
            // The data is copied because the block's own buffer goes away with the tape.
            block.data.assign(data, data + libspectrum_tape_block_data_length(b));
            block.pauseMs = libspectrum_tape_block_pause(b);
            // A standard block stores no timings of its own, so its timing fields keep their
            // defaults.
            if (type != LIBSPECTRUM_TAPE_BLOCK_ROM) {
                block.zeroT = libspectrum_tape_block_bit0_length(b);
                block.oneT = libspectrum_tape_block_bit1_length(b);
                block.lastByteBits = uint32_t(libspectrum_tape_block_bits_in_last_byte(b));
            }
            if (type == LIBSPECTRUM_TAPE_BLOCK_TURBO) {
                block.pilotT = libspectrum_tape_block_pilot_length(b);
                block.pilotPulses = uint32_t(libspectrum_tape_block_pilot_pulses(b));
                block.sync1T = libspectrum_tape_block_sync1_length(b);
                block.sync2T = libspectrum_tape_block_sync2_length(b);
            }
            break;
        }
        case LIBSPECTRUM_TAPE_BLOCK_PURE_TONE:
            // A pure tone's pulse length is reported in pilotT, its number of pulses in `count`.
            block.pilotT = libspectrum_tape_block_pulse_length(b);
            block.count = uint32_t(libspectrum_tape_block_count(b));
            break;
        case LIBSPECTRUM_TAPE_BLOCK_PULSES:
            // Only the number of pulses is kept, not their lengths.
            block.count = uint32_t(libspectrum_tape_block_count(b));
            break;
        case LIBSPECTRUM_TAPE_BLOCK_PAUSE:
            block.pauseMs = libspectrum_tape_block_pause(b);
            break;
        default:
            break;
        }
        blocks.push_back(std::move(block));
    }
    libspectrum_tape_free(tape);
    return blocks;
}

} // namespace test
