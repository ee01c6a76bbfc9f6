// The block framer frames a block at any speed, with hiss before its pilot and long runs of equal
// bits in its data, and says what it could not frame.
#include "platform/deck/signal/block_framer.h"
#include "platform/pc/clock.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A block's halves in ticks, its pulses (T-states) scaled by `speed` (2: double speed).
std::vector<uint32_t> halvesOf(const std::vector<uint8_t>& block, double speed = 1.0) {
    std::vector<uint32_t> halves;
    for (uint32_t pulse : test::standardBlockPulses(block)) {
        halves.push_back(uint32_t(std::lround(double(pulse) / speed * pc::PIT_HZ / 3500000.0)));
    }
    return halves;
}

TEST(BlockFramer, FramesBlocksAndSaysWhatItCouldNot) {
    const auto data = test::spectrumBlock(0xFF, std::vector<uint8_t>(300, 0x00)); // a blank screen
    const auto header = test::headerBlock("framer", 300);
    std::vector<uint32_t> hissThenHeader{37, 400, 12, 90, 1500, 3};
    const auto headerHalves = halvesOf(header);
    hissThenHeader.insert(hissThenHeader.end(), headerHalves.begin(), headerHalves.end());
    auto noSync = halvesOf(header);
    noSync.resize(1000);
    auto cutShort = halvesOf(header);
    cutShort.resize(cutShort.size() - 5); // the last bits of the check byte missing
    const struct {
        const char* name;
        std::vector<uint32_t> halves;
        size_t pilotStart, pilotHalves;
        bool synced;
        std::vector<uint8_t> bytes;
    } cases[] = {
        // 4,800 halves of 0-bits after a pilot of 3,223: the pilot is the first run, not the
        // longest.
        {"a data block of 300 zero bytes", halvesOf(data), 0, 3223, true, data},
        {"hiss before the pilot", hissThenHeader, 6, 8063, true, header},
        {"double speed", halvesOf(header, 2.0), 0, 8063, true, header},
        {"a pilot alone", noSync, 0, 1000, false, {}},
        {"cut short in its last byte", cutShort, 0, 8063, true,
         std::vector<uint8_t>(header.begin(), header.end() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pc::FramedBlock block;
        ASSERT_TRUE(pc::frameBlock(c.halves.data(), c.halves.size(), 256, block));
        EXPECT_EQ(block.pilotStart, c.pilotStart);
        EXPECT_EQ(block.pilotHalves, c.pilotHalves);
        EXPECT_EQ(block.synced, c.synced);
        EXPECT_EQ(block.bytes, c.bytes);
        EXPECT_EQ(block.checks(), c.bytes == header || c.bytes == data);
    }
    // The measured lengths: a standard pilot half is 2168 T-states, 739 ticks.
    pc::FramedBlock block;
    ASSERT_TRUE(pc::frameBlock(headerHalves.data(), headerHalves.size(), 256, block));
    EXPECT_NEAR(block.pilotMeanTicks(), 2168.0 * pc::PIT_HZ / 3500000.0, 0.5);
    EXPECT_LT(block.pilotSpreadTicks, 0.5);
    EXPECT_EQ(block.zeroHalves + block.oneHalves, 16 * header.size());
    // Hiss alone, or a pilot too short to be one, frames nothing.
    const std::vector<uint32_t> hiss{37, 400, 12, 90, 1500, 3, 80, 81, 79};
    EXPECT_FALSE(pc::frameBlock(hiss.data(), hiss.size(), 256, block));
    const auto shortPilot = std::vector<uint32_t>(200, 739);
    EXPECT_FALSE(pc::frameBlock(shortPilot.data(), shortPilot.size(), 256, block));
}

} // namespace
