// The choice at one place of the tape: a block that checks out, the one most readings agree with,
// never one that holds its check byte by chance against its header, and a vote of three or more
// readings where none checks out.
#include "platform/deck/merge/block_choice.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A reading's block of these bytes, synced after a standard data pilot.
pc::FoundBlock framed(const std::vector<uint8_t>& bytes, size_t pilotHalves = 3223) {
    pc::FoundBlock f;
    f.block.pilotHalves = pilotHalves;
    f.block.pilotTicks = pilotHalves * 739;
    f.block.synced = true;
    f.block.bytes = bytes;
    return f;
}

// The same block with byte k changed (its check byte then fails).
std::vector<uint8_t> spoilt(std::vector<uint8_t> bytes, size_t k, uint8_t by = 0x10) {
    bytes[k] ^= by;
    return bytes;
}

std::vector<pc::BlockReading> readingsOf(const std::vector<pc::FoundBlock>& blocks) {
    std::vector<pc::BlockReading> readings;
    for (size_t i = 0; i < blocks.size(); ++i) {
        readings.push_back(pc::BlockReading{0, unsigned(i), &blocks[i]});
    }
    return readings;
}

TEST(BlockChoice, AHeaderNamesTheLengthAndFlagOfTheDataAfterIt) {
    const auto header = test::headerBlock("choice", 20);
    pc::HeaderNames names = pc::headerNames(header);
    EXPECT_TRUE(names.known);
    EXPECT_EQ(names.bytes, 22u);
    EXPECT_FALSE(pc::headerNames(spoilt(header, 3)).known);
    EXPECT_FALSE(pc::headerNames(test::spectrumBlock(0xFF, std::vector<uint8_t>(17, 1))).known);
}

TEST(BlockChoice, ChoosesABlockThatChecksOutAndNeverAWrongOne) {
    const auto header = test::headerBlock("choice", 20);
    const pc::HeaderNames names = pc::headerNames(header);
    const auto right = test::spectrumBlock(0xFF, std::vector<uint8_t>(20, 0x5A));
    // Cut short by a dropout where its bytes so far happen to XOR to 0: its check byte holds,
    // its length is not the header's.
    const auto byChance = test::spectrumBlock(0xFF, std::vector<uint8_t>(17, 0x5A));
    const auto otherFlag = test::spectrumBlock(0x7F, std::vector<uint8_t>(20, 0x5A));
    const auto bad = spoilt(right, 5);
    const struct {
        const char* name;
        std::vector<std::vector<uint8_t>> readings; // the default reading first
        pc::HeaderNames names;
        pc::BlockChoice::Kind kind;
        size_t chosen;
    } cases[] = {
        {"the default reading alone checks out",
         {right, bad, bad},
         names,
         pc::BlockChoice::Reading,
         0},
        {"another reading checks out", {bad, right, bad}, names, pc::BlockChoice::Reading, 1},
        {"a check byte that holds by chance against the header",
         {byChance, right},
         names,
         pc::BlockChoice::Reading,
         1},
        {"...and never over a right block",
         {right, byChance, byChance},
         names,
         pc::BlockChoice::Reading,
         0},
        {"...nor alone", {byChance, bad}, names, pc::BlockChoice::None, 0},
        {"a data block's flag is the header's",
         {otherFlag, right},
         names,
         pc::BlockChoice::Reading,
         1},
        {"without a header, any block that checks out",
         {byChance, bad},
         pc::HeaderNames{},
         pc::BlockChoice::Reading,
         0},
        {"the bytes most readings agree with",
         {byChance, right, right},
         pc::HeaderNames{},
         pc::BlockChoice::Reading,
         1},
        {"on a tie, the earliest reading",
         {byChance, right},
         pc::HeaderNames{},
         pc::BlockChoice::Reading,
         0},
        {"a header after a header", {header, bad}, names, pc::BlockChoice::Reading, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<pc::FoundBlock> blocks;
        for (const auto& bytes : c.readings) {
            blocks.push_back(framed(bytes));
        }
        const pc::BlockChoice choice = pc::chooseBlock(readingsOf(blocks), c.names);
        EXPECT_EQ(choice.kind, c.kind);
        if (c.kind == pc::BlockChoice::Reading) {
            EXPECT_EQ(choice.chosen, c.chosen);
            EXPECT_EQ(choice.bytes, c.readings[c.chosen]);
        }
    }
    // A pilot too short for the reader is no block it can be played.
    std::vector<pc::FoundBlock> shortPilot{framed(bad), framed(right, 600)};
    EXPECT_EQ(pc::chooseBlock(readingsOf(shortPilot), names).kind, pc::BlockChoice::None);
}

TEST(BlockChoice, SettlesByteByByteWhereThreeReadingsHaveAClearMajority) {
    const auto header = test::headerBlock("vote", 30);
    const pc::HeaderNames names = pc::headerNames(header);
    const auto right = test::spectrumBlock(0xFF, std::vector<uint8_t>(30, 0xC3));
    auto cutShort = std::vector<uint8_t>(right.begin(), right.end() - 4);
    const struct {
        const char* name;
        std::vector<std::vector<uint8_t>> readings;
        bool settled;
    } cases[] = {
        {"each bad at another byte", {spoilt(right, 3), spoilt(right, 9), spoilt(right, 20)}, true},
        {"one cut short among four",
         {spoilt(right, 3), cutShort, spoilt(right, 20), spoilt(right, 9)},
         true},
        {"one cut short among three: its last bytes have two votes",
         {spoilt(right, 3), cutShort, spoilt(right, 20)},
         false},
        {"two readings are no vote", {spoilt(right, 3), spoilt(right, 9)}, false},
        {"no byte without a clear majority",
         {spoilt(right, 3, 0x01), spoilt(right, 3, 0x02), spoilt(right, 9)},
         false},
        {"a majority that spoils the same byte the same way fails the check byte",
         {spoilt(right, 3), spoilt(right, 3), spoilt(right, 9)},
         false},
        {"a reading that checks out is chosen, not settled over",
         {spoilt(right, 3), spoilt(right, 9), right},
         false},
        {"a vote too short for the header", {cutShort, cutShort, cutShort}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<pc::FoundBlock> blocks;
        for (const auto& bytes : c.readings) {
            blocks.push_back(framed(bytes));
        }
        const pc::BlockChoice choice = pc::chooseBlock(readingsOf(blocks), names);
        if (c.readings.back() == right) {
            // A reading that checks out is chosen, never settled over.
            EXPECT_EQ(choice.kind, pc::BlockChoice::Reading);
            continue;
        }
        EXPECT_EQ(choice.kind, c.settled ? pc::BlockChoice::Settled : pc::BlockChoice::None);
        if (c.settled) {
            EXPECT_EQ(choice.bytes, right);
            EXPECT_EQ(choice.voters, c.readings.size());
        }
    }
}

} // namespace
