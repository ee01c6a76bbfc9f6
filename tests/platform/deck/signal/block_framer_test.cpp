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

namespace {

// A turbo loader's block (T-states): pilot, sync, then `bits` bits of the bytes.
std::vector<uint32_t> turboPulses(const std::vector<uint8_t>& bytes, std::vector<uint32_t> pilot,
                                  uint32_t zeroT, uint32_t oneT, size_t bits) {
    std::vector<uint32_t> pulses = std::move(pilot);
    pulses.push_back(500);
    pulses.push_back(600);
    for (size_t i = 0; i < bits; ++i) {
        const uint32_t t = (bytes[i / 8] >> (7 - i % 8)) & 1 ? oneT : zeroT;
        pulses.push_back(t);
        pulses.push_back(t);
    }
    return pulses;
}

std::vector<uint32_t> ticksOf(const std::vector<uint32_t>& pulsesT) {
    std::vector<uint32_t> halves;
    for (uint32_t t : pulsesT) {
        halves.push_back(uint32_t(std::lround(double(t) * pc::PIT_HZ / 3500000.0)));
    }
    return halves;
}

TEST(BlockFramer, ByItsOwnBitLengthsABlockEndsWhereItsBitsEnd) {
    const std::vector<uint8_t> bytes{0x42, 0x00, 0xFF, 0x5A, 0xE7};
    const std::vector<uint32_t> even(250, 2000);
    std::vector<uint32_t> uneven;
    for (int i = 0; i < 250; ++i) {
        uneven.push_back(i % 2 ? 2400 : 1800);
    }
    auto then = [](std::vector<uint32_t> a, uint32_t pulseT, size_t count) {
        a.insert(a.end(), count, pulseT);
        return a;
    };
    const struct {
        const char* name;
        std::vector<uint32_t> pulsesT;
        bool uneven;
        size_t mostBytes;
        std::vector<uint8_t> bytes;
        unsigned lastByteBits;
    } cases[] = {
        // The next block's pilot is a 1 bit's length give or take 5 %: a run of them ends it.
        {"550/1110 bits, then a pilot of 1,170", then(turboPulses(bytes, even, 550, 1110, 40), 1170, 300),
         false, SIZE_MAX, bytes, 8},
        {"a last byte of 5 bits, then noise", then(turboPulses(bytes, even, 550, 1110, 37), 3000, 5),
         false, SIZE_MAX, {0x42, 0x00, 0xFF, 0x5A, 0xE0}, 5},
        {"an uneven pilot", turboPulses(bytes, uneven, 550, 1110, 40), true, SIZE_MAX, bytes, 8},
        {"at most three bytes", turboPulses(bytes, even, 550, 1110, 40), false, 3,
         {0x42, 0x00, 0xFF}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto halves = ticksOf(c.pulsesT);
        pc::FramingRules rules;
        rules.leastPilotHalves = 128;
        rules.unevenPilot = c.uneven;
        rules.ownBitLengths = true;
        rules.mostBytes = c.mostBytes;
        pc::FramedBlock block;
        ASSERT_TRUE(pc::frameBlock(halves.data(), halves.size(), rules, block));
        EXPECT_EQ(block.pilotStart, 0u);
        EXPECT_EQ(block.pilotHalves, 250u);
        EXPECT_EQ(block.syncAt, 250u);
        EXPECT_EQ(block.bytes, c.bytes);
        EXPECT_EQ(block.lastByteBits, c.lastByteBits);
        const size_t bits = (c.bytes.size() - 1) * 8 + c.lastByteBits;
        EXPECT_EQ(block.end, 252 + 2 * bits);
    }
}

} // namespace
