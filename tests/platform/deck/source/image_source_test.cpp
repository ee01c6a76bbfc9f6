// Tape images play as their exact pulses, at exact ticks, however long the tape.
#include "platform/deck/open.h"
#include "platform/deck/source/image_source.h"
#include "platform/pc/clock.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace {

using test::ImageFormat;

// The edges a standard-speed tape of these blocks has, each block followed by pauseMs.
std::vector<uint64_t> expectedEdges(const std::vector<std::vector<uint8_t>>& blocks,
                                    uint32_t pauseMs) {
    std::vector<uint64_t> all;
    uint64_t startT = 0;
    for (const auto& block : blocks) {
        auto pulses = test::standardBlockPulses(block);
        auto edges = test::pulseEdgeTicks(pulses, startT);
        all.insert(all.end(), edges.begin(), edges.end());
        startT +=
            std::accumulate(pulses.begin(), pulses.end(), uint64_t(0)) + uint64_t(pauseMs) * 3500;
    }
    all.erase(all.begin()); // the line starts there: no change to see
    return all;
}

std::vector<std::vector<uint8_t>> randomBlocks(size_t count, size_t bytes, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> payload(bytes);
        for (auto& b : payload) {
            b = uint8_t(random());
        }
        blocks.push_back(i % 2 == 0 ? test::headerBlock("block", uint16_t(bytes))
                                    : test::spectrumBlock(0xFF, payload));
    }
    return blocks;
}

TEST(TapeImage, PlaysEveryPulseAtItsExactTickWithoutDrift) {
    // A quarter of an hour of tape: the last edge still lands on the converted T-state total.
    auto blocks = randomBlocks(40, 6000, 7);
    test::TempDir dir;
    for (ImageFormat format : {ImageFormat::TZX, ImageFormat::TAP}) {
        std::string path = dir.file(format == ImageFormat::TZX ? "long.tzx" : "long.tap");
        test::writeFile(path, test::makeTapeImage(blocks, format, 1000));
        std::string error;
        auto source = pc::openTapeInput(path, error);
        ASSERT_TRUE(source) << error;
        EXPECT_FALSE(source->isLive());
        auto edges = test::collectEdges(*source);
        auto expected = expectedEdges(blocks, 1000);
        ASSERT_EQ(edges.size(), expected.size());
        EXPECT_EQ(edges, expected);
        EXPECT_EQ(edges[0], 739u); // 2168 T
        EXPECT_TRUE(source->endedAt(edges.back()));
    }
}

TEST(TapeImage, SpansHoldTheLevelBetweenChanges) {
    auto blocks = std::vector<std::vector<uint8_t>>{test::spectrumBlock(0xFF, {0xA5})};
    auto image = test::makeTapeImage(blocks, ImageFormat::TZX, 0);
    std::string error;
    auto source = pc::openImageTapeSource(image.data(), image.size(), "x.tzx", error);
    ASSERT_TRUE(source) << error;
    pc::TapeSpan first = source->spanAt(0);
    EXPECT_EQ(first.until, 739u);
    pc::TapeSpan same = source->spanAt(738);
    EXPECT_EQ(same.level, first.level);
    EXPECT_EQ(same.until, 739u);
    pc::TapeSpan next = source->spanAt(739);
    EXPECT_NE(next.level, first.level);
    EXPECT_EQ(next.until, 1478u);
    EXPECT_FALSE(source->endedAt(739));
}

TEST(TapeImage, ACswRecordingPlaysAtItsOwnSampleRate) {
    // 44,100 Hz is no whole number of T-states per sample; the pulses must still land exactly,
    // with or without a header extension (which libspectrum alone miscounts).
    for (uint8_t extension : {0, 5}) {
        SCOPED_TRACE(int(extension));
        std::vector<uint8_t> csw = {'C', 'o',  'm',  'p', 'r', 'e', 's', 's', 'e', 'd', ' ',  'S',
                                    'q', 'u',  'a',  'r', 'e', ' ', 'W', 'a', 'v', 'e', 0x1a, 2,
                                    0,   0x44, 0xac, 0,   0,   4,   0,   0,   0,   1,   0};
        csw.push_back(extension);
        csw.resize(0x34 + extension, 0xee);
        csw.insert(csw.end(), {100, 200, 0, 0x50, 0xc3, 0, 0, 7}); // 100, 200, 50000, 7 samples
        std::string error;
        auto source = pc::openImageTapeSource(csw.data(), csw.size(), "x.csw", error);
        ASSERT_TRUE(source) << error;
        auto edges = test::collectEdges(*source);
        auto tick = [](uint64_t samples) { return pc::unitsToTicks(samples, 44100); };
        std::vector<uint64_t> expected = {tick(100), tick(300), tick(50300)};
        ASSERT_GE(edges.size(), 3u);
        edges.resize(3);
        EXPECT_EQ(edges, expected);
    }
}

// A TZX standard-speed block (ID 0x10) with its pause after.
void appendTzxBlock(std::vector<uint8_t>& tzx, const std::vector<uint8_t>& block,
                    uint16_t pauseMs) {
    tzx.insert(tzx.end(), {0x10, uint8_t(pauseMs), uint8_t(pauseMs >> 8), uint8_t(block.size()),
                           uint8_t(block.size() >> 8)});
    tzx.insert(tzx.end(), block.begin(), block.end());
}

TEST(TapeImage, AStopInTheImageLeavesAGapInsteadOfJoiningTheBlocks) {
    // "Stop the tape" (ID 0x20 with a pause of 0): the user would start the tape again, so the
    // next block comes after a gap the reader sees as silence, not straight after the last bit.
    auto first = test::spectrumBlock(0xFF, {1, 2, 3});
    auto second = test::spectrumBlock(0xFF, {4, 5, 6});
    std::vector<uint8_t> tzx = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1a, 1, 20};
    appendTzxBlock(tzx, first, 0);
    tzx.insert(tzx.end(), {0x20, 0, 0});
    appendTzxBlock(tzx, second, 0);
    std::string error;
    auto source = pc::openImageTapeSource(tzx.data(), tzx.size(), "stop.tzx", error);
    ASSERT_TRUE(source) << error;
    auto edges = test::collectEdges(*source);
    size_t firstEdges = test::standardBlockPulses(first).size(); // the change at 0 not counted
    ASSERT_GT(edges.size(), firstEdges + 1);
    uint64_t gap = edges[firstEdges] - edges[firstEdges - 1];
    EXPECT_GE(gap, pc::PIT_HZ);
    EXPECT_LT(gap, 2 * pc::PIT_HZ);
}

} // namespace
