// Blocks libspectrum reads but cannot play are refused as damaged, by the block and the reason,
// before anything plays (they crashed it, or it read past their tables); the blocks it would
// play without end, or at a cost out of all proportion, play the same signal in a few steps.
#include "platform/deck/image/gzip.h"
#include "platform/deck/image/libspectrum.h"
#include "platform/deck/image/playable.h"
#include "platform/deck/source/image_source.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void add16(Bytes& b, unsigned v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
}
void add32(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

Bytes tzx(std::initializer_list<Bytes> blocks) {
    Bytes image = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1a, 1, 20};
    for (const Bytes& b : blocks) {
        image.insert(image.end(), b.begin(), b.end());
    }
    return image;
}

Bytes standardBlock(const Bytes& block) {
    Bytes b = {0x10};
    add16(b, 100);
    add16(b, unsigned(block.size()));
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

Bytes tone(unsigned lengthT, unsigned pulses) {
    Bytes b = {0x12};
    add16(b, lengthT);
    add16(b, pulses);
    return b;
}

Bytes loop(unsigned count, const Bytes& body) {
    Bytes b = {0x24};
    add16(b, count);
    b.insert(b.end(), body.begin(), body.end());
    b.push_back(0x25);
    return b;
}

// A generalised data block (TZX ID 0x19) as its fields say, whether they fit or not.
struct Generalised {
    uint32_t pilotRuns = 0;
    uint8_t pilotPulses = 0, pilotSymbols = 0;
    uint32_t dataSymbols = 0;
    uint8_t dataPulses = 0, dataTable = 0;
    Bytes rest; // the tables, the runs and the data
    Bytes block() const {
        Bytes body;
        add16(body, 0);
        add32(body, pilotRuns);
        body.insert(body.end(), {pilotPulses, pilotSymbols});
        add32(body, dataSymbols);
        body.insert(body.end(), {dataPulses, dataTable});
        body.insert(body.end(), rest.begin(), rest.end());
        Bytes b = {0x19};
        add32(b, uint32_t(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        return b;
    }
};

// Symbols of two pulses each: 0 is 855 T twice, 1 is 1710 T twice.
const Bytes BIT_TABLE = {0, 0x57, 0x03, 0x57, 0x03, 0, 0xae, 0x06, 0xae, 0x06};

Bytes pzx(const Bytes& blocks) {
    Bytes image = {'P', 'Z', 'X', 'T', 2, 0, 0, 0, 1, 0};
    image.insert(image.end(), blocks.begin(), blocks.end());
    return image;
}

// A PZX data block of `bits` bits with the given pulses for 0 and 1.
Bytes pzxData(uint32_t bits, const Bytes& data, unsigned zeroPulses, unsigned onePulses) {
    Bytes body;
    add32(body, bits);
    add16(body, 0);
    body.insert(body.end(), {uint8_t(zeroPulses), uint8_t(onePulses)});
    for (unsigned i = 0; i < zeroPulses; ++i) {
        add16(body, 855);
    }
    for (unsigned i = 0; i < onePulses; ++i) {
        add16(body, 1710);
    }
    body.insert(body.end(), data.begin(), data.end());
    Bytes b = {'D', 'A', 'T', 'A'};
    add32(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::unique_ptr<pc::TapeSource> open(const Bytes& image, const char* name, std::string& error) {
    return pc::openImageTapeSource(image.data(), image.size(), name, error);
}

const Bytes GOOD = test::spectrumBlock(0xFF, {1, 2, 3});

TEST(PlayableImage, BlocksLibspectrumCannotPlayAreRefusedAsDamaged) {
    Generalised pilotWithoutPulses{1, 0, 1, 8, 2, 2, {}};
    pilotWithoutPulses.rest = {0, 0, 5, 0};
    pilotWithoutPulses.rest.insert(pilotWithoutPulses.rest.end(), BIT_TABLE.begin(),
                                   BIT_TABLE.end());
    pilotWithoutPulses.rest.push_back(0xAA);
    Generalised pilotPastTable{1, 1, 1, 8, 2, 2, {0, 0x78, 0x08, 3, 5, 0}};
    pilotPastTable.rest.insert(pilotPastTable.rest.end(), BIT_TABLE.begin(), BIT_TABLE.end());
    pilotPastTable.rest.push_back(0xAA);
    Generalised pilotOnly{1, 1, 1, 0, 0, 0, {0, 0x78, 0x08, 0, 100, 0}};
    // Three symbols take two bits each: a 3 is past the table.
    Generalised dataPastTable{0, 0, 0, 4, 1, 3, {0, 1, 0, 0, 2, 0, 0, 3, 0, 0xE4}};
    Generalised dataWithoutPulses{0, 0, 0, 8, 0, 2, {0, 0, 0xAA}};
    // 2^29 symbols of 8 bits: libspectrum counts their bits in 32 bits and finds no data.
    Generalised wrappingCount{0, 0, 0, 1u << 29, 1, 0, {}};
    for (int i = 0; i < 256; ++i) {
        wrappingCount.rest.insert(wrappingCount.rest.end(), {0, 0x57, 0x03});
    }
    // A data table said to be 4 symbols of 2 pulses that the block's length does not hold
    // (libspectrum read on past the block and the file).
    Generalised overrun{1, 1, 2, 0x01000004, 2, 2, {3, 2, 0, 0, 0x58, 0, 2, 3, 4}};
    overrun.rest.insert(overrun.rest.end(), {0x58, 0x20, 3, 2, 0x61, 0x70});
    const struct {
        const char* what;
        Bytes image;
        const char* name;
        std::string error;
    } cases[] = {
        {"a PZX data block whose bits have no pulses (27 bytes)",
         pzx(pzxData(8, {0xAA}, 0, 0)), "x.pzx", "block 1 is damaged (its 0 bits have no pulses)"},
        {"a PZX data block whose 1 bits have no pulses, after a good block",
         pzx(cat(pzxData(8, {0xFF}, 2, 2), pzxData(12, {0xF0, 0x10}, 2, 0))), "x.pzx",
         "block 2 is damaged (its 1 bits have no pulses)"},
        {"a pilot whose symbols have no pulses", tzx({standardBlock(GOOD), pilotWithoutPulses.block()}),
         "x.tzx", "block 2 is damaged (its pilot symbols have no pulses)"},
        {"a pilot symbol past its table", tzx({pilotPastTable.block()}), "x.tzx",
         "block 1 is damaged (a pilot symbol is not in its table)"},
        {"a pilot with no data", tzx({pilotOnly.block()}), "x.tzx",
         "block 1 is damaged (its pilot is followed by no data)"},
        {"a data symbol past its table", tzx({dataPastTable.block()}), "x.tzx",
         "block 1 is damaged (a data symbol is not in its table)"},
        {"data symbols of no pulses", tzx({dataWithoutPulses.block()}), "x.tzx",
         "block 1 is damaged (its data symbols have no pulses)"},
        {"more symbols than data", tzx({wrappingCount.block()}), "x.tzx",
         "block 1 is damaged (its symbol tables and data do not fill it)"},
        {"symbol tables that overrun the block", tzx({overrun.block()}), "x.tzx",
         "block 1 is damaged (its symbol tables and data do not fill it)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(open(c.image, c.name, error));
        EXPECT_NE(error.find("the tape image's " + c.error), std::string::npos) << error;
    }
}

// A Warajevo TAP: the first block's offset, a word, the signature, then each block the offsets
// of the one before and after it, its size, flag and bytes (the last one's next is 0xFFFFFFFF).
Bytes warajevo(const std::vector<Bytes>& blocks) {
    Bytes image;
    add32(image, 12);
    add32(image, 0);
    add32(image, 0xFFFFFFFF);
    uint32_t previous = 0;
    for (const Bytes& b : blocks) {
        const uint32_t at = uint32_t(image.size());
        add32(image, previous);
        add32(image, uint32_t(at + 11 + b.size() - 2));
        add16(image, unsigned(b.size() - 2));
        image.insert(image.end(), b.begin(), b.end() - 1); // the check byte is the reader's
        previous = at;
    }
    add32(image, previous);
    add32(image, 0xFFFFFFFF);
    return image;
}

TEST(PlayableImage, AWarajevoChainThatGoesBackOrLeavesTheFileIsRefused) {
    // Its reader followed a chain round in a circle, taking 2 GB for 32 bytes.
    const Bytes good = warajevo({GOOD, test::spectrumBlock(0xFF, {9, 8, 7})});
    std::string error;
    auto source = open(good, "x.tap", error);
    ASSERT_TRUE(source) << error;
    EXPECT_GT(test::collectEdges(*source).size(), 2 * 3000u) << "both blocks play";
    Bytes circle = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    circle.resize(32, 0);
    EXPECT_FALSE(open(circle, "x.tap", error));
    EXPECT_NE(error.find("block 1 is damaged (it leads back to a block before it)"),
              std::string::npos)
        << error;
    Bytes past = good;
    past[0] = 0xF0; // the first block far past the end
    EXPECT_FALSE(open(past, "x.tap", error));
    EXPECT_NE(error.find("block 1 is damaged (it lies past the file's end)"), std::string::npos)
        << error;
}

// A packed Warajevo block's data: its command bits ('0' and '1', spaces ignored) in bytes, and
// after them the bytes they take; `signature` is the last command byte's index.
struct Packing {
    Bytes data;
    unsigned signature = 0;
};
Packing pack(const std::string& bits, const Bytes& taken) {
    Packing p;
    int n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') {
            continue;
        }
        if (n % 8 == 0) {
            p.data.push_back(0);
        }
        p.data.back() |= uint8_t((c == '1') << (7 - n % 8));
        ++n;
    }
    p.signature = unsigned(p.data.size() - 1);
    p.data.insert(p.data.end(), taken.begin(), taken.end());
    return p;
}

// An image of one packed block of `length` bytes after the flag 0xFF.
Bytes packedWarajevo(const Packing& p, unsigned length) {
    Bytes image;
    add32(image, 12);
    add32(image, 0);
    add32(image, 0xFFFFFFFF);
    add32(image, 0);
    add32(image, uint32_t(12 + 17 + p.data.size()));
    add16(image, 0xFFFF);
    image.push_back(0xFF);
    add16(image, length);
    add16(image, unsigned(p.data.size()));
    add16(image, p.signature);
    image.insert(image.end(), p.data.begin(), p.data.end());
    add32(image, 12);
    add32(image, 0xFFFFFFFF);
    return image;
}

// The bytes of each block libspectrum reads from an image.
std::vector<Bytes> blocksRead(const Bytes& image) {
    pc::initLibspectrum();
    pc::TapePtr tape(libspectrum_tape_alloc());
    if (libspectrum_tape_read(tape.get(), image.data(), image.size(),
                              LIBSPECTRUM_ID_TAPE_WARAJEVO, "x.tap") != LIBSPECTRUM_ERROR_NONE) {
        ADD_FAILURE() << pc::takeLibspectrumError();
        return {};
    }
    std::vector<Bytes> blocks;
    libspectrum_tape_iterator it;
    for (auto* block = libspectrum_tape_iterator_init(&it, tape.get()); block;
         block = libspectrum_tape_iterator_next(&it)) {
        const uint8_t* data = libspectrum_tape_block_data(block);
        blocks.emplace_back(data, data + libspectrum_tape_block_data_length(block));
    }
    return blocks;
}

TEST(PlayableImage, AWarajevoImagesPackedBlocksAreUnpackedByteByByte) {
    // libspectrum copies a repeat with memcpy, whose source and target overlap in a run: what
    // it gave was the C library's guess (and the sanitizers stopped there).
    Bytes lots;
    for (unsigned i = 0; i < 2000; ++i) {
        lots.push_back(uint8_t(i * 7));
    }
    const std::string plainBits(2000, '0');
    auto after = [&](std::initializer_list<uint8_t> tail) { return cat(lots, Bytes(tail)); };
    auto repeated = [&](size_t from, size_t size) {
        Bytes out = lots;
        for (size_t i = 0; i < size; ++i) {
            out.push_back(out[out.size() - from]);
        }
        return out;
    };
    auto alternating = [](size_t n) {
        Bytes out;
        for (size_t i = 0; i < n; ++i) {
            out.push_back(uint8_t(1 + i % 2));
        }
        return out;
    };
    const struct {
        const char* what;
        Packing packing;
        Bytes unpacked;
    } cases[] = {
        {"a run: one byte, then three more of it", pack("0 1 00 1", {'A', 2}), {'A', 'A', 'A', 'A'}},
        {"a short repeat of two", pack("00 1 010", {'x', 'y', 3}), {'x', 'y', 'x', 'y'}},
        {"ten and more", pack("0 1 011 1", {'r', 5, 2}), Bytes(16, 'r')},
        {"four to nine", pack("00 1 100 1 1 101 1 1 1100 1 1 1101 1 1 1110 1 1 1111 1",
                              {1, 2, 3, 3, 3, 3, 3, 3}),
         alternating(2 + 4 + 5 + 6 + 7 + 8 + 9)},
        {"a distance with a high byte of 1", pack(plainBits + "1 100 0000", after({35})),
         repeated(290, 4)},
        {"of 6", pack(plainBits + "1 100 00111", after({10})), repeated(6 * 256 + 9, 4)},
        {"of seven and more", pack(plainBits + "1 100 01 0000", after({200})),
         repeated(7 * 256 + 199, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes image = packedWarajevo(c.packing, unsigned(c.unpacked.size()));
        Bytes unpacked;
        std::string why;
        ASSERT_EQ(pc::unpackWarajevo(image.data(), image.size(), unpacked, why), 0) << why;
        const auto blocks = blocksRead(unpacked);
        ASSERT_EQ(blocks.size(), 1u);
        Bytes expected = {0xFF};
        expected.insert(expected.end(), c.unpacked.begin(), c.unpacked.end());
        expected.push_back(test::spectrumBlock(0xFF, c.unpacked).back());
        EXPECT_EQ(blocks[0], expected);
        std::string error;
        EXPECT_TRUE(open(image, "x.tap", error)) << error;
    }
    // A tape of no blocks: its first block's offset is the end's mark.
    Bytes none, unpacked;
    add32(none, 0xFFFFFFFF);
    add32(none, 0);
    add32(none, 0xFFFFFFFF);
    std::string why;
    EXPECT_EQ(pc::unpackWarajevo(none.data(), none.size(), unpacked, why), 0);
    EXPECT_EQ(unpacked, none);
}

TEST(PlayableImage, AWarajevoBlockThatDoesNotUnpackIsRefused) {
    // libspectrum wrote a repeat reaching past the block's end past it, and left the bytes of
    // one whose data ended early as they were, with a check byte made to fit them.
    const struct {
        const char* what;
        Packing packing;
        unsigned length;
        const char* error;
    } cases[] = {
        {"a repeat from before the start", pack("0 1 00 1", {'A', 3}), 4, "repeats bytes before"},
        {"a repeat of the next byte itself", pack("0 1 00 1", {'A', 1}), 4, "repeats bytes before"},
        {"a repeat past the end", pack("0 1 00 1", {'A', 2}), 3, "runs past its bytes"},
        {"commands that end early", pack("00000000", {1, 2, 3, 4, 5, 6, 7, 8}), 9,
         "ends before its bytes do"},
        {"65,535 bytes, which only a packed block can say", pack("0", {1}), 65535,
         "unpacks to 65535 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(open(packedWarajevo(c.packing, c.length), "x.tap", error));
        EXPECT_NE(error.find("block 1 is damaged (it"), std::string::npos) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(PlayableImage, ASymbolWithoutPulsesThatNoBitUsesStillPlays) {
    // Every bit is a 1: the empty 0 symbol is never played.
    Bytes image = pzx(pzxData(8, {0xFF}, 0, 2));
    std::string error;
    auto source = open(image, "x.pzx", error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(test::collectEdges(*source).size(), 16u);
}

// The spans a source plays, each a level and where it ends.
std::vector<std::pair<bool, uint64_t>> spans(pc::TapeSource& source) {
    std::vector<std::pair<bool, uint64_t>> all;
    for (pc::TapeSpan span = source.spanAt(0);; span = source.spanAt(span.until)) {
        all.emplace_back(span.level, span.until);
        if (span.until == UINT64_MAX) {
            return all;
        }
    }
}

std::vector<std::pair<bool, uint64_t>> imageSpans(const Bytes& image) {
    std::string error;
    auto source = open(image, "x.tzx", error);
    EXPECT_TRUE(source) << error;
    return source ? spans(*source) : std::vector<std::pair<bool, uint64_t>>{};
}

TEST(PlayableImage, TonesOfNoPulsesPlayNothing) {
    // libspectrum counted such a tone's pulses down from 0: 2^64 of them, at one instant (the
    // start-up never ended) or 4096 T-states apart (the tape never ended).
    const auto expected = imageSpans(tzx({standardBlock(GOOD)}));
    ASSERT_FALSE(expected.empty());
    for (unsigned lengthT : {0u, 4096u}) {
        SCOPED_TRACE(lengthT);
        EXPECT_EQ(imageSpans(tzx({tone(lengthT, 0), standardBlock(GOOD)})), expected);
        // At the end, as a block without signal (a group's end) does.
        EXPECT_EQ(imageSpans(tzx({standardBlock(GOOD), tone(lengthT, 0)})),
                  imageSpans(tzx({standardBlock(GOOD), Bytes{0x22}})));
        std::string error;
        EXPECT_FALSE(open(tzx({tone(lengthT, 0)}), "x.tzx", error));
        EXPECT_NE(error.find("holds no signal"), std::string::npos) << error;
    }
}

TEST(PlayableImage, PulsesOfLengthZeroChangeTheLevelAtOneInstantAsOftenAsTheyAre) {
    // A tone of length 0 plays its changes at one instant: its number of pulses, odd or even,
    // is what it does to the level; the blocks around it play as they would.
    const Bytes tail = standardBlock(GOOD);
    const Bytes head = tone(2168, 3);
    EXPECT_EQ(imageSpans(tzx({head, tone(0, 999), tail})), imageSpans(tzx({head, tone(0, 1), tail})));
    EXPECT_EQ(imageSpans(tzx({head, tone(0, 1000), tail})), imageSpans(tzx({head, tone(0, 2), tail})));
    EXPECT_NE(imageSpans(tzx({head, tone(0, 1000), tail})), imageSpans(tzx({head, tone(0, 1), tail})));
    Bytes fivePulses = {0x13, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes onePulse = {0x13, 1, 0, 0};
    EXPECT_EQ(imageSpans(tzx({head, fivePulses, tail})), imageSpans(tzx({head, onePulse, tail})));
    // 65,535 loops of 65,535 pulses: 4.3e9 changes at one instant, which took 40 s to open.
    EXPECT_EQ(imageSpans(tzx({head, loop(65535, tone(0, 65535)), tail})),
              imageSpans(tzx({head, tone(0, 1), tail})));
}

TEST(PlayableImage, AGeneralisedBlockPlaysEverySymbolOfDataThatEndsOnAByte) {
    // The data ends on a byte boundary, where libspectrum reads the byte after it.
    Generalised data{0, 0, 0, 8, 2, 2, BIT_TABLE};
    data.rest.push_back(0xA5);
    std::string error;
    auto source = open(tzx({data.block()}), "x.tzx", error);
    ASSERT_TRUE(source) << error;
    std::vector<uint32_t> pulses;
    for (int bit = 7; bit >= 0; --bit) {
        uint32_t t = (0xA5 >> bit) & 1 ? 1710 : 855;
        pulses.insert(pulses.end(), {t, t});
    }
    auto expected = test::pulseEdgeTicks(pulses);
    expected.erase(expected.begin());
    auto edges = test::collectEdges(*source);
    ASSERT_GE(edges.size(), expected.size());
    edges.resize(expected.size());
    EXPECT_EQ(edges, expected);
}

Bytes gzipOf(const Bytes& bytes) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&stream, uLong(bytes.size())));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = uInt(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(PlayableImage, PackedImagesAreCheckedAsAnyAndBoundedOrRefused) {
    // gzip is unpacked here: what it holds is checked, and it may not unpack without bound.
    const Bytes good = tzx({standardBlock(GOOD)});
    std::string error;
    auto plain = open(good, "x.tzx", error);
    ASSERT_TRUE(plain) << error;
    auto packed = open(gzipOf(good), "x.tzx.gz", error);
    ASSERT_TRUE(packed) << error;
    EXPECT_EQ(spans(*packed), spans(*plain));
    EXPECT_FALSE(open(gzipOf(pzx(pzxData(8, {0xAA}, 0, 0))), "x.pzx.gz", error));
    EXPECT_NE(error.find("is damaged (its 0 bits have no pulses)"), std::string::npos) << error;
    Bytes zeros(65u << 20);
    EXPECT_FALSE(open(gzipOf(zeros), "x.tzx.gz", error));
    EXPECT_NE(error.find("the gzip file unpacks to more than 64 MiB"), std::string::npos) << error;
    EXPECT_FALSE(open(gzipOf(gzipOf(good)), "x.tzx.gz", error));
    EXPECT_NE(error.find("packed twice"), std::string::npos) << error;
    // A zip archive libspectrum would unpack whole, and look into no further: refused.
    Bytes zip = {'P', 'K', 3, 4, 20, 0, 0, 0, 0, 0};
    EXPECT_FALSE(open(zip, "x.zip", error));
    EXPECT_NE(error.find("a zip archive; unpack it first"), std::string::npos) << error;
    // Cut short, it keeps what it holds before the cut.
    Bytes noise(2000);
    for (size_t i = 0; i < noise.size(); ++i) {
        noise[i] = uint8_t(i * 2654435761u >> 13); // packs poorly
    }
    Bytes cut = gzipOf(tzx({standardBlock(GOOD), standardBlock(test::spectrumBlock(0xFF, noise))}));
    cut.resize(cut.size() - 12);
    std::string notice;
    auto kept = pc::openImageTapeSource(cut.data(), cut.size(), "x.tzx.gz", error, &notice);
    ASSERT_TRUE(kept) << error;
    EXPECT_NE(notice.find("cut short"), std::string::npos) << notice;
    EXPECT_EQ(spans(*kept), imageSpans(good));
}

} // namespace
