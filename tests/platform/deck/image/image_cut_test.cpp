// Tape images cut short keep their whole blocks, as the image of those blocks would play, and
// say where they end.
#include "platform/deck/image/image_cut.h"
#include "platform/deck/open.h"
#include "platform/deck/source/image_source.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using test::head;
using test::imageEdges;
using test::putLe32;

// A TAP or TZX file cut short plays its whole blocks, exactly as the image of those blocks
// would, and says where it ends; cut inside its first block it has nothing to keep.
TEST(TapeOpen, AnImageCutShortKeepsTheBlocksBeforeTheCut) {
    test::TempDir dir;
    const std::vector<std::vector<uint8_t>> blocks = {
        test::headerBlock("first", 40), test::spectrumBlock(0xFF, std::vector<uint8_t>(40, 0x5A)),
        test::headerBlock("second", 40)};
    for (auto format : {test::ImageFormat::TAP, test::ImageFormat::TZX}) {
        bool tap = format == test::ImageFormat::TAP;
        const char* name = tap ? "cut.tap" : "cut.tzx";
        auto image = test::makeTapeImage(blocks, format);
        auto two = test::makeTapeImage({blocks[0], blocks[1]}, format);
        auto expected = imageEdges(two, name);
        // In the third block's length field (or its TZX pause), after it, in its data, one
        // byte short.
        for (size_t cutAt :
             {two.size() + 1, two.size() + (tap ? 2 : 5), two.size() + 10, image.size() - 1}) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cutAt));
            test::writeFile(dir.file(name), head(image, cutAt));
            std::string error, notice;
            auto source = pc::openTapeInput(dir.file(name), error, &notice);
            ASSERT_TRUE(source) << error;
            EXPECT_EQ(test::collectEdges(*source), expected);
            EXPECT_EQ(notice, "tape input " + dir.file(name) +
                                  ": the tape image is cut short at byte " + std::to_string(cutAt) +
                                  ", inside block 3: the 2 blocks before it are kept");
        }
        // The whole image says nothing; one cut inside its first block is refused as before.
        test::writeFile(dir.file(name), image);
        std::string error, notice = "stale";
        EXPECT_TRUE(pc::openTapeInput(dir.file(name), error, &notice)) << error;
        EXPECT_EQ(notice, "");
        auto one = test::makeTapeImage({blocks[0]}, format);
        test::writeFile(dir.file(name), head(one, one.size() - 3));
        EXPECT_FALSE(pc::openTapeInput(dir.file(name), error, &notice));
        EXPECT_NE(error.find("not enough data in buffer"), std::string::npos) << error;
    }
}

// A PZX file cut short the same: its blocks are a tag and a 32-bit length.
TEST(TapeOpen, APzxCutShortKeepsTheBlocksBeforeTheCut) {
    auto block = [](const char* tag, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> bytes(tag, tag + 4);
        bytes.resize(8);
        putLe32(bytes, 4, uint32_t(body.size()));
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    };
    std::vector<uint8_t> pulses;
    for (int i = 0; i < 200; ++i) {
        pulses.push_back(uint8_t(100 + i % 7));
        pulses.push_back(0x08);
    }
    std::vector<uint8_t> image = block("PZXT", {1, 0});
    for (const auto& b : {block("PULS", pulses), block("PAUS", {0xAC, 0x0D, 0, 0})}) {
        image.insert(image.end(), b.begin(), b.end());
    }
    auto two = image;
    auto last = block("PULS", pulses);
    image.insert(image.end(), last.begin(), last.end());
    auto expected = imageEdges(two, "x.pzx");
    ASSERT_FALSE(expected.empty());
    for (size_t cutAt : {two.size() + 3, two.size() + 8, image.size() - 1}) {
        SCOPED_TRACE(cutAt);
        std::string error, notice;
        auto source = pc::openImageTapeSource(image.data(), cutAt, "x.pzx", error, &notice);
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(test::collectEdges(*source), expected);
        EXPECT_EQ(notice, "the tape image is cut short at byte " + std::to_string(cutAt) +
                              ", inside block 3: the 2 blocks before it are kept");
    }
}

// Every kind of TZX block is walked by its documented length, as libspectrum reads it: an image
// with one before a block that is cut short keeps it.
TEST(TapeOpen, ATzxCutShortIsWalkedThroughEveryKindOfBlock) {
    auto standard = [](const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> block = {0x10, 0xE8, 0x03, uint8_t(bytes.size()),
                                      uint8_t(bytes.size() >> 8)};
        block.insert(block.end(), bytes.begin(), bytes.end());
        return block;
    };
    const std::vector<uint8_t> data = test::spectrumBlock(0xFF, {1, 2, 3, 4});
    const struct {
        const char* what;
        std::vector<uint8_t> block;
    } kinds[] = {
        {"turbo", {0x11, 0x78, 0x08, 0x9B, 0x02, 0xDF, 0x02, 0x57, 0x03, 0xAE, 0x06,
                   0x10, 0x00, 0x08, 0xE8, 0x03, 0x03, 0x00, 0x00, 0xFF, 0x12, 0xED}},
        {"pure tone", {0x12, 0x78, 0x08, 0x10, 0x00}},
        {"pulse sequence", {0x13, 0x02, 0x9B, 0x02, 0xDF, 0x02}},
        {"pure data",
         {0x14, 0x57, 0x03, 0xAE, 0x06, 0x08, 0xE8, 0x03, 0x02, 0x00, 0x00, 0xFF, 0x00}},
        {"direct recording", {0x15, 0x4F, 0x00, 0xE8, 0x03, 0x08, 0x02, 0x00, 0x00, 0xF0, 0x0F}},
        {"pause", {0x20, 0xE8, 0x03}},
        {"group", {0x21, 0x03, 'a', 'b', 'c', 0x22}},
        {"loop", {0x24, 0x02, 0x00, 0x20, 0x0A, 0x00, 0x25}},
        {"stop if 48K", {0x2A, 0x00, 0x00, 0x00, 0x00}},
        {"signal level", {0x2B, 0x01, 0x00, 0x00, 0x00, 0x01}},
        {"text", {0x30, 0x04, 't', 'e', 'x', 't'}},
        {"message", {0x31, 0x05, 0x02, 'h', 'i'}},
        {"archive info", {0x32, 0x06, 0x00, 0x01, 0x00, 0x03, 'a', 'b', 'c'}},
        {"hardware", {0x33, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01}},
        {"custom", {0x35, 'P', 'O', 'K', 'E', 'S',  ' ',  ' ',  ' ',  ' ', ' ', ' ',
                    ' ',  ' ', ' ', ' ', ' ', 0x03, 0x00, 0x00, 0x00, 1,   2,   3}},
        {"glue", {0x5A, 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 0x01, 0x14}},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        std::vector<uint8_t> image = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 0x01, 0x14};
        auto first = standard(test::headerBlock("first", 4));
        image.insert(image.end(), first.begin(), first.end());
        image.insert(image.end(), kind.block.begin(), kind.block.end());
        size_t whole = image.size();
        auto last = standard(data);
        image.insert(image.end(), last.begin(), last.end());
        std::string error, notice;
        ASSERT_TRUE(pc::openImageTapeSource(image.data(), image.size(), "x.tzx", error, &notice))
            << error;
        ASSERT_EQ(notice, "");
        pc::ImageCut cut;
        ASSERT_TRUE(pc::findTzxCut(image.data(), image.size() - 2, cut));
        EXPECT_EQ(cut.keptBytes, whole);
        image.resize(image.size() - 2);
        EXPECT_TRUE(pc::openImageTapeSource(image.data(), image.size(), "x.tzx", error, &notice))
            << error;
        EXPECT_NE(notice.find("before it are kept"), std::string::npos) << notice;
    }
}

} // namespace
