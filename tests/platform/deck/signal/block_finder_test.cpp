// The block finder frames a stream of level changes block by block as the framer frames each
// stretch whole, keeps only a pilot's run of what comes before it, and says how far the stream
// holds no block it has not handed on.
#include "platform/deck/signal/block_finder.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint64_t SECOND_T = 3500000;

// The edges of blocks laid one after another from startT, each followed by a second of silence.
std::vector<uint64_t> tapeOf(const std::vector<std::vector<uint8_t>>& blocks, uint64_t startT) {
    std::vector<uint64_t> edges;
    uint64_t t = startT;
    for (const auto& block : blocks) {
        const auto pulses = test::standardBlockPulses(block);
        const auto ticks = test::pulseEdgeTicks(pulses, t);
        edges.insert(edges.end(), ticks.begin(), ticks.end());
        for (uint32_t p : pulses) {
            t += p;
        }
        t += SECOND_T;
    }
    return edges;
}

TEST(BlockFinder, FindsEachBlockWhereItLies) {
    const auto header = test::headerBlock("finder", 300);
    const auto data = test::spectrumBlock(0xFF, std::vector<uint8_t>(300, 0x00));
    auto edges = tapeOf({header, data}, SECOND_T);
    // Hiss right before the first pilot, with halves that no pilot has.
    const uint64_t f = edges[0];
    const std::vector<uint64_t> hiss{f - 1900, f - 1860, f - 1400, f - 1390, f - 1300, f - 100};
    edges.insert(edges.begin(), hiss.begin(), hiss.end());
    pc::BlockFinder finder(256);
    std::vector<pc::FoundBlock> found;
    EXPECT_EQ(finder.earliestStart(), 0u);
    for (uint64_t tick : edges) {
        finder.edge(tick, found);
    }
    // The header ended at the data's first edge; the data block waits for its silence.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].block.bytes, header);
    EXPECT_EQ(found[0].pilotTick, edges[hiss.size()]);
    EXPECT_EQ(found[0].block.pilotHalves, test::ROM_HEADER_PILOT_PULSES);
    EXPECT_EQ(found[0].syncTick, edges[hiss.size() + test::ROM_HEADER_PILOT_PULSES]);
    EXPECT_EQ(found[0].endTick, edges[hiss.size() + test::standardBlockPulses(header).size()]);
    EXPECT_EQ(found[0].syncHalves[0], 227u); // 667 T-states
    const uint64_t dataPilot = edges[hiss.size() + test::standardBlockPulses(header).size() + 1];
    EXPECT_EQ(finder.earliestStart(), dataPilot);
    // Silence long enough ends it; after that no block can start before the silence's end.
    finder.quiet(edges.back() + pc::BLOCK_GAP_TICKS, found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].block.bytes, data);
    EXPECT_EQ(found[1].pilotTick, dataPilot);
    EXPECT_EQ(found[1].stretchEndTick, edges.back());
    EXPECT_EQ(finder.earliestStart(), edges.back() + pc::BLOCK_GAP_TICKS);
    finder.finish(found);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(finder.earliestStart(), UINT64_MAX);
}

TEST(BlockFinder, AShortHalfEarlyInThePilotIsNoSyncWhereALoaderCountsItsPilotFirst) {
    // A click halves one of the pilot's halves 600 halves in: a sync, by its length, before a
    // loader has counted its pilot (1,001 halves), which counts again after it.
    const auto data = test::spectrumBlock(0xFF, std::vector<uint8_t>(50, 0x5A));
    auto pulses = test::standardBlockPulses(data);
    pulses[600] /= 3;
    const auto edges = test::pulseEdgeTicks(pulses, SECOND_T);
    const struct {
        size_t syncAfter;
        bool right;
    } cases[] = {{0, false}, {1001, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.syncAfter);
        pc::BlockFinder finder(256, c.syncAfter);
        std::vector<pc::FoundBlock> found;
        for (uint64_t tick : edges) {
            finder.edge(tick, found);
        }
        finder.finish(found);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].block.bytes == data, c.right);
        if (c.right) {
            EXPECT_EQ(found[0].pilotTick, edges[601]);
            EXPECT_EQ(found[0].syncTick, edges[test::ROM_DATA_PILOT_PULSES]);
        }
    }
}

TEST(BlockFinder, HissThatFillsTheGapEndsABlockWhereTheReadersTimeOutDoes) {
    // No half between the blocks is as long as the time-out, but the first "bit" after the
    // header is: the reader ends the header there and finds the data block after the hiss.
    const auto header = test::headerBlock("finder", 30);
    const auto data = test::spectrumBlock(0xFF, std::vector<uint8_t>(30, 0x81));
    auto edges = tapeOf({header}, 0);
    uint64_t t = edges.back();
    const uint64_t hiss[] = {1300, 900, 1800, 500, 1500}; // no run of even halves
    for (int i = 0; i < 400; ++i) {
        t += hiss[i % 5];
        edges.push_back(t);
    }
    const uint64_t dataStartT = (t * 3500000 + 1193181) / 1193182 + 3000;
    const auto more = tapeOf({data}, dataStartT);
    edges.insert(edges.end(), more.begin(), more.end());
    pc::BlockFinder finder(256);
    std::vector<pc::FoundBlock> found;
    for (uint64_t tick : edges) {
        finder.edge(tick, found);
    }
    finder.finish(found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].block.bytes, header);
    EXPECT_EQ(found[1].block.bytes, data);
    EXPECT_EQ(found[1].pilotTick, more[0]);
}

TEST(BlockFinder, HissWithoutAPilotIsNoBlockAndHoldsNothingBack) {
    // A minute of halves that never run even for long: only the current run is kept, and no
    // block can start before it.
    pc::BlockFinder finder(256);
    std::vector<pc::FoundBlock> found;
    uint64_t tick = 0;
    for (int i = 0; i < 200000; ++i) {
        tick += (i % 3 == 0) ? 300 : 900;
        finder.edge(tick, found);
    }
    EXPECT_TRUE(found.empty());
    EXPECT_GE(finder.earliestStart(), tick - 900);
    finder.finish(found);
    EXPECT_TRUE(found.empty());
}

} // namespace
