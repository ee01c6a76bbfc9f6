// Readings and takes merged: the reader loads, block by block, a reading whose block checks out,
// the blocks one take loses from another, and a block no reading gets right where a vote settles
// it; the tape log hears where each came from.
#include "platform/deck/merge/merged_source.h"
#include "platform/deck/open.h"
#include "platform/pc/clock.h"
#include "support/tape_loads.h"
#include "support/tape_signals.h"
#include "tape/reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t SECOND_T = 3500000;
// Every block starts at its own place on the tape, whatever the readings made of the one before.
constexpr uint64_t BLOCK_EVERY_T = 8 * SECOND_T;

// A reading of a tape: the edges of each block (empty: none there), block i from (i + 1) times
// BLOCK_EVERY_T on, and `shiftT` later (another take).
std::vector<uint64_t> reading(const std::vector<Bytes>& blocks, uint64_t shiftT = 0) {
    std::vector<uint64_t> edges;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].empty()) {
            continue;
        }
        auto ticks = test::pulseEdgeTicks(test::standardBlockPulses(blocks[i]),
                                          (i + 1) * BLOCK_EVERY_T + shiftT);
        edges.insert(edges.end(), ticks.begin(), ticks.end());
    }
    return edges;
}

Bytes spoilt(Bytes bytes, size_t k) {
    bytes[k] ^= 0x10;
    return bytes;
}

class ListReader : public pc::EdgeReader {
  public:
    explicit ListReader(std::vector<uint64_t> edges) : edges_(std::move(edges)) {}
    bool next(std::vector<uint64_t>& ticks) override {
        if (at_ == edges_.size()) {
            return false;
        }
        for (size_t n = 0; n < 1000 && at_ < edges_.size(); ++n) {
            ticks.push_back(edges_[at_++]);
        }
        return true;
    }
    uint64_t settledTick() const override { return at_ < edges_.size() ? edges_[at_] : UINT64_MAX; }

  private:
    std::vector<uint64_t> edges_;
    size_t at_ = 0;
};

// Takes, each a list of readings (the default first); the first take's default plays.
std::unique_ptr<pc::TapeSource>
merged(const std::vector<std::vector<std::vector<uint64_t>>>& takes) {
    std::vector<pc::TakeReadings> readings;
    for (const auto& take : takes) {
        pc::TakeReadings t;
        for (size_t r = 0; r < take.size(); ++r) {
            t.readers.push_back(std::make_unique<ListReader>(take[r]));
            t.names.push_back("r" + std::to_string(r));
        }
        readings.push_back(std::move(t));
    }
    return pc::makeMergedSource(std::make_unique<test::EdgeListSource>(takes[0][0]),
                                std::move(readings));
}

// What the reader loads, block after block, and the bad blocks it meets.
std::vector<Bytes> loaded(std::unique_ptr<pc::TapeSource> source, unsigned* bad = nullptr) {
    test::TapeLoads loads(std::move(source));
    std::vector<Bytes> good;
    for (uint16_t result; (result = loads.next()) != TAPE_ABORTED;) {
        if (result == TAPE_OK) {
            good.push_back(loads.block());
        } else if (bad) {
            ++*bad;
        }
    }
    return good;
}

// Where each block played came from: "take/reading", or "settled N" for a vote.
std::vector<std::string> origins(pc::TapeSource& source) {
    const auto edges = test::collectEdges(source);
    pc::BlockFinder finder(256);
    std::vector<pc::FoundBlock> found;
    for (uint64_t tick : edges) {
        finder.edge(tick, found);
    }
    finder.finish(found);
    std::vector<std::string> from;
    for (const auto& f : found) {
        pc::BlockOrigin origin;
        EXPECT_TRUE(source.blockOriginAt(f.pilotTick, origin));
        from.push_back(origin.settledFrom ? "settled " + std::to_string(origin.settledFrom)
                                          : std::to_string(origin.take) + "/" + origin.reading);
    }
    return from;
}

const Bytes H1 = test::headerBlock("first", 40);
const Bytes D1 = test::spectrumBlock(0xFF, Bytes(40, 0x3C));
const Bytes H2 = test::headerBlock("second", 25);
const Bytes D2 = test::spectrumBlock(0xFF, Bytes(25, 0xA5));

TEST(MergedSource, EachBlockFromAReadingWhoseBlockChecksOut) {
    const std::vector<std::vector<uint64_t>> take = {
        reading({H1, spoilt(D1, 7), H2, D2}),
        reading({spoilt(H1, 2), D1, spoilt(H2, 4), spoilt(D2, 1)}),
        reading({H1, spoilt(D1, 9), H2, Bytes{}}),
    };
    unsigned bad = 0;
    EXPECT_EQ(loaded(merged({take}), &bad), (std::vector<Bytes>{H1, D1, H2, D2}));
    EXPECT_EQ(bad, 0u);
    auto source = merged({take});
    EXPECT_EQ(origins(*source), (std::vector<std::string>{"1/r0", "1/r1", "1/r0", "1/r0"}));
    // The same readings give the same stream, edge for edge.
    EXPECT_EQ(test::collectEdges(*merged({take})), test::collectEdges(*merged({take})));
}

TEST(MergedSource, AWrongBlockNeverReplacesARightOne) {
    // Cut short where its bytes so far XOR to 0: the check byte holds, the length is not the
    // header's.
    const Bytes byChance = test::spectrumBlock(0xFF, Bytes(37, 0x3C));
    EXPECT_EQ(loaded(merged({{reading({H1, byChance}), reading({H1, D1})}})),
              (std::vector<Bytes>{H1, D1}));
    EXPECT_EQ(
        loaded(merged({{reading({H1, D1}), reading({H1, byChance}), reading({H1, byChance})}})),
        (std::vector<Bytes>{H1, D1}));
    // No reading right: the default reading plays what it has, as a reading alone would.
    EXPECT_EQ(loaded(merged({{reading({H1, byChance}), reading({H1, spoilt(D1, 3)})}})),
              (std::vector<Bytes>{H1, byChance}));
}

// A block's edges from startT on, its pulses (T-states) changed by `change` first.
template <class Change>
std::vector<uint64_t> changed(const Bytes& block, uint64_t startT, Change change) {
    auto pulses = test::standardBlockPulses(block);
    change(pulses);
    return test::pulseEdgeTicks(pulses, startT);
}

TEST(MergedSource, TheReaderLoadsABlockAsItWasFramed) {
    // Where the default reading's block holds a half the reader judges otherwise than the
    // framer, the block is played at its timings; a reading alone reads it so too.
    const struct {
        const char* name;
        std::vector<uint64_t> edges;
    } cases[] = {
        // A 0-bit stretched to 850 ticks: under the framer's 1 (1.18 pilot halves, 872), over
        // the reader's (836).
        {"a bit between the two thresholds", changed(H1, SECOND_T,
                                                     [](std::vector<uint32_t>& p) {
                                                         const size_t firstBit =
                                                             test::ROM_HEADER_PILOT_PULSES + 2;
                                                         p[firstBit] = p[firstBit + 1] = 1247;
                                                     })},
        // A dropout of 2.5 ms a third of the way into the pilot: the reader counts its 500
        // periods before it, takes the silence for the sync and the rest for data.
        {"a dropout in the pilot",
         changed(H1, SECOND_T, [](std::vector<uint32_t>& p) { p[3000] = 8750; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned bad = 0;
        EXPECT_TRUE(loaded(std::make_unique<test::EdgeListSource>(c.edges), &bad).empty());
        EXPECT_EQ(bad, 1u) << "the raw edges no longer fool the reader";
        EXPECT_EQ(loaded(merged({{c.edges}})), std::vector<Bytes>{H1});
        EXPECT_EQ(loaded(merged({{c.edges, reading({spoilt(H1, 6)})}})), std::vector<Bytes>{H1});
    }
}

TEST(MergedSource, ABlockIsLoadedOnceWhereItsReadingsPlaceItsSyncApart) {
    // Filters delay what a reading sees: the readings of one block place its sync a little
    // apart, here the default reading's (whose block the reader would judge otherwise, so it is
    // played at its timings) further from a bad reading's than the one that checks out is.
    // Its block is the one already played, not another after it.
    const uint64_t atT = BLOCK_EVERY_T;
    const auto bad = test::pulseEdgeTicks(test::standardBlockPulses(spoilt(H1, 4)), atT);
    const auto good = test::pulseEdgeTicks(test::standardBlockPulses(H1), atT + 1100);
    const auto own = changed(H1, atT + 2300, [](std::vector<uint32_t>& p) {
        const size_t firstBit = test::ROM_HEADER_PILOT_PULSES + 2;
        p[firstBit] = p[firstBit + 1] = 1247;
    });
    unsigned badBlocks = 0;
    EXPECT_EQ(loaded(merged({{own, bad, good}}), &badBlocks), std::vector<Bytes>{H1});
    EXPECT_EQ(badBlocks, 0u);
}

TEST(MergedSource, ABlockFoundInAnothersStretchGivesWayToOneMoreReadingsAgreeWith) {
    // One reading finds a block whose check byte holds where the others' header lies, starting
    // in its pilot (as a click in a pilot makes one of the pilot's rest and what follows).
    const Bytes byChance = test::spectrumBlock(0x7F, Bytes(60, 0xFF));
    const auto inPilot =
        test::pulseEdgeTicks(test::standardBlockPulses(byChance), BLOCK_EVERY_T + SECOND_T / 2);
    const std::vector<std::vector<uint64_t>> take = {reading({H1, D1}), inPilot, reading({H1, D1})};
    EXPECT_EQ(loaded(merged({take})), (std::vector<Bytes>{H1, D1}));
    // Alone against one, it is chosen: nothing outweighs it.
    EXPECT_EQ(loaded(merged({{reading({Bytes{}, D1}), inPilot}})),
              (std::vector<Bytes>{byChance, D1}));
}

TEST(MergedSource, TakesGiveEachOtherTheBlocksTheyLose) {
    // The second take started 1.3 s later and holds the first data block right, and a block
    // the first take has nothing of; the first holds the second header.
    const Bytes extra = test::spectrumBlock(0xFF, Bytes(12, 0x77));
    const auto first = reading({H1, spoilt(D1, 11), H2, D2, Bytes{}});
    const auto second = reading({H1, D1, spoilt(H2, 5), D2, extra}, 13 * SECOND_T / 10);
    EXPECT_EQ(loaded(merged({{first}, {second}})), (std::vector<Bytes>{H1, D1, H2, D2, extra}));
    auto source = merged({{first}, {second}});
    EXPECT_EQ(origins(*source), (std::vector<std::string>{"1/r0", "2/r0", "1/r0", "1/r0", "2/r0"}));
}

TEST(MergedSource, ARecordingAndATapeImageAreTakesOfOneTape) {
    // A recording of a tape whose first data block was recorded spoilt, and an image of it.
    test::TempDir dir;
    const std::string wav = dir.file("take.wav");
    const std::string tzx = dir.file("take.tzx");
    test::renderImageToAudio(
        wav, test::makeTapeImage({H1, spoilt(D1, 8), H2, D2}, test::ImageFormat::TZX));
    test::writeFile(tzx, test::makeTapeImage({H1, D1, H2, D2}, test::ImageFormat::TZX));
    std::string error;
    auto source = pc::openTapeInputs({wav, tzx}, error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(loaded(std::move(source)), (std::vector<Bytes>{H1, D1, H2, D2}));
    // The sound card's input is read alone.
    EXPECT_FALSE(pc::openTapeInputs({wav, "audio:"}, error));
    EXPECT_NE(error.find("the sound card's input is read alone"), std::string::npos) << error;
}

TEST(MergedSource, ABlockBadInEveryReadingIsSettledByAVote) {
    const std::vector<std::vector<uint64_t>> take = {
        reading({H1, spoilt(D1, 5)}),
        reading({H1, spoilt(D1, 17)}),
        reading({H1, spoilt(D1, 30)}),
    };
    EXPECT_EQ(loaded(merged({take})), (std::vector<Bytes>{H1, D1}));
    auto source = merged({take});
    EXPECT_EQ(origins(*source), (std::vector<std::string>{"1/r0", "settled 3"}));
    // Two takes of one reading and a third of two: three readings of the block vote too.
    EXPECT_EQ(loaded(merged({{reading({H1, spoilt(D1, 5)})},
                             {reading({H1, spoilt(D1, 17)}, SECOND_T)},
                             {reading({H1, spoilt(D1, 30)}, 2 * SECOND_T)}})),
              (std::vector<Bytes>{H1, D1}));
}

TEST(MergedSource, SaysWhichTakeAndReadingGaveEachBlock) {
    // The first header from the default reading, the data settled by a vote, the second header
    // from another reading, and the second data block from the second take (a second later)
    // alone: what the tape log asks of the input for each block it frames.
    const std::vector<std::vector<std::vector<uint64_t>>> takes = {
        {reading({H1, spoilt(D1, 5), spoilt(H2, 3), Bytes{}}),
         reading({H1, spoilt(D1, 17), H2, spoilt(D2, 2)}),
         reading({H1, spoilt(D1, 30), spoilt(H2, 3), Bytes{}})},
        {reading({H1, Bytes{}, Bytes{}, D2}, SECOND_T)},
    };
    auto source = merged(takes);
    EXPECT_EQ(origins(*source), (std::vector<std::string>{"1/r0", "settled 3", "1/r1", "2/r0"}));
}

TEST(MergedSource, ARecordingIsReadTheSameEveryTime) {
    // Heavy hiss: the readings differ, block by block, and the threads that read them run as
    // they like; the stream played is the same.
    test::TempDir dir;
    const std::string path = dir.file("hissy.wav");
    test::Degradation how;
    how.snrDb = 2;
    test::renderImageToAudio(path, test::makeTapeImage({H1, D1, H2, D2}, test::ImageFormat::TZX),
                             how);
    std::string error;
    auto a = pc::openTapeInput(path, error);
    ASSERT_TRUE(a) << error;
    const auto edges = test::collectEdges(*a);
    // Again, with the readings' threads given time to read far ahead of what is played.
    auto b = pc::openTapeInput(path, error);
    ASSERT_TRUE(b) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(test::collectEdges(*b), edges);
}

} // namespace
