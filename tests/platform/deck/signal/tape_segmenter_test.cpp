// The tape segmenter cuts a stretch into its blocks, tones and pulses: a header, its data block
// and a turbo block with no gap between them are three blocks, and nothing is left out.
#include "platform/deck/signal/tape_segmenter.h"
#include "platform/pc/clock.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

void append(std::vector<uint32_t>& halves, const std::vector<uint32_t>& pulsesT) {
    for (uint32_t t : pulsesT) {
        halves.push_back(uint32_t(std::lround(double(t) * pc::PIT_HZ / 3500000.0)));
    }
}

TEST(TapeSegmenter, CutsAStretchIntoItsBlocksTonesAndPulses) {
    const auto data = test::spectrumBlock(0xFF, std::vector<uint8_t>(40, 0xFF));
    const auto header = test::headerBlock("segments", 40);
    std::vector<uint32_t> halves;
    append(halves, {300, 4000, 900});             // clicks
    append(halves, test::standardBlockPulses(header));
    // Its data, then a turbo block whose pilot is a standard 1 bit's length: only the length
    // the header named ends the data.
    append(halves, test::standardBlockPulses(data));
    std::vector<uint32_t> turbo(300, 1710);
    turbo.insert(turbo.end(), {500, 600});
    for (int bit = 0; bit < 16; ++bit) {
        turbo.insert(turbo.end(), 2, bit % 3 ? 550u : 1110u);
    }
    append(halves, turbo);
    append(halves, std::vector<uint32_t>(200, 3000)); // a tone
    pc::TapeSegmenter segmenter;
    std::vector<pc::TapeSegment> segments;
    segmenter.segment(halves.data(), halves.size(), segments);
    ASSERT_EQ(segments.size(), 5u);
    using S = pc::TapeSegment;
    EXPECT_EQ(segments[0].kind, S::Pulses);
    EXPECT_EQ(segments[1].kind, S::Block);
    EXPECT_EQ(segments[1].block.bytes, header);
    EXPECT_EQ(segments[2].kind, S::Block);
    EXPECT_EQ(segments[2].block.bytes, data);
    EXPECT_EQ(segments[3].kind, S::Block);
    EXPECT_EQ(segments[3].block.bytes.size(), 2u);
    EXPECT_EQ(segments[3].block.pilotHalves, 300u);
    EXPECT_EQ(segments[4].kind, S::Tone);
    // The pieces cover the stretch, in order.
    EXPECT_EQ(segments.front().from, 0u);
    for (size_t i = 1; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].from, segments[i - 1].to);
    }
    EXPECT_EQ(segments.back().to, halves.size());
}

} // namespace
