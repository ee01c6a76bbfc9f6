// The block writer, as run-length tables of the edges an in-memory sink recorded.
#include "tape_fixture.h"

#include "support/tape_signals.h"

#include "catalogue/arena.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "platform/pc/vga.h"
#include "tape/reader.h"
#include "tape/writer.h"

namespace tapetest {
namespace {

// A level change comes more than the half-period after the last one, plus the end of the wait (the
// rest of its last read and the restart) and at most one more timer read: 17 ticks (14 us).
constexpr uint64_t MAX_SLACK = HALF_PERIOD_END_TICKS + TIMER_READ_TICKS;

// The output of one block, cut into its parts.
struct Written {
    // Ticks of the first and last change of level; with the fixture's startTick and endTick they
    // give the pause before the pilot and the trailer after the data.
    uint64_t firstEdge = 0;
    uint64_t lastEdge = 0;
    size_t pilotPeriods = 0;
    std::vector<LevelRun> pilot, sync, data;
    bool endsHigh = false;
};

Written cut(const RecordingSink& sink) {
    Written w;
    if (sink.edges.empty()) {
        return w;
    }
    std::vector<LevelRun> runs = sink.runs();
    w.firstEdge = sink.edges.front().tick;
    w.lastEdge = sink.edges.back().tick;
    w.endsHigh = sink.edges.back().high;
    // The sync's low half is the first low run well shorter than the pilot's first one.
    size_t syncLow = 1;
    // Low runs above 60 % of the first run are still pilot: with a first run of 700 ticks, one of
    // 421 is passed over and one of 420 ends the search. It starts at 1 because the sync's high
    // half has to come before its low one.
    while (syncLow < runs.size() &&
           (runs[syncLow].high || runs[syncLow].ticks * 10 > runs[0].ticks * 6)) {
        ++syncLow;
    }
    // A single edge makes no run; the size test in the loop then keeps runs[0] from being read.
    if (runs.empty() || syncLow >= runs.size()) {
        ADD_FAILURE() << "no sync pulse";
        return w;
    }
    // With 1611 pilot periods the search stops at run 3222: runs 0 to 3220 are the pilot, 3221 and
    // 3222 the sync, and the data starts at 3223.
    w.pilot.assign(runs.begin(), runs.begin() + long(syncLow) - 1);
    w.sync.assign(runs.begin() + long(syncLow) - 1, runs.begin() + long(syncLow) + 1);
    w.data.assign(runs.begin() + long(syncLow) + 1, runs.end());
    for (const LevelRun& r : w.pilot) {
        // A period ends in its low half. The first one's high half has no edge before it, so 3221
        // runs hold 1611 low and 1610 high ones, and the low ones give the count.
        w.pilotPeriods += r.high ? 0 : 1;
    }
    return w;
}

::testing::AssertionResult runIs(const LevelRun& run, bool high, uint16_t halfPeriodTicks) {
    // The lower bound is exclusive and the upper inclusive: with 17 ticks of slack a half of 298
    // passes from 299 to 315 ticks.
    if (run.high == high && run.ticks > halfPeriodTicks &&
        run.ticks <= halfPeriodTicks + MAX_SLACK) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << (run.high ? "high " : "low ") << run.ticks << " ticks, expected "
           << (high ? "high " : "low ") << halfPeriodTicks << " + slack";
}

class WriterTest : public TapeTest {
  protected:
    // Writes the block from a freshly marked record into a new sink and cuts up what came out. The
    // clock is read right around the call, so startTick and endTick take in the pause and the
    // trailer.
    Written write(const std::vector<uint8_t>& block, uint16_t expected = TAPE_OK) {
        putRecord(ARENA_START, block);
        currentRecord = ARENA_START;
        RecordingSink* sink = record();
        startTick = pc::now();
        EXPECT_EQ(writeTapeBlock(), expected);
        endTick = pc::now();
        return cut(*sink);
    }
    uint64_t startTick = 0;
    uint64_t endTick = 0;
};

// Only the first two bytes are set, so the length must be at least 2; the rest are spaces, with no
// check byte worked out.
std::vector<uint8_t> header(uint8_t type, size_t length = 19) {
    std::vector<uint8_t> block(length, ' ');
    block[0] = 0x00;
    block[1] = type;
    return block;
}

TEST_F(WriterTest, LeadInByKindOfBlock) {
    // The cases vary the first two bytes and the size: 19 and 20 bytes make records of 3
    // paragraphs, 32 bytes one of 4.
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        uint64_t pauseSeconds;
        size_t pilotPeriods;
    } cases[] = {
        {"program header", header(0), 10, 4031},
        {"code header", header(3), 2, 1611},
        {"20 bytes starting 0 0", header(0, 20), 10, 4031},
        {"32 bytes starting 0 0", header(0, 32), 2, 1611},
        {"data block", {0xFF, 0x00, 0x01}, 2, 1611},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Written w = write(c.block);
        EXPECT_EQ(w.pilotPeriods, c.pilotPeriods);
        // The line is not set before the first period: the first change is its drop.
        uint64_t pause = w.firstEdge - startTick - NORMAL_TIMING.PILOT_HALF;
        EXPECT_GE(pause, c.pauseSeconds * pc::PIT_HZ);
        EXPECT_LT(pause, c.pauseSeconds * pc::PIT_HZ + pc::PIT_HZ / 50);
        for (const LevelRun& r : w.pilot) {
            ASSERT_TRUE(runIs(r, r.high, NORMAL_TIMING.PILOT_HALF));
        }
        EXPECT_EQ(pc::peekByte(ARENA_START, RECORD_MARK), UNMARKED);
        EXPECT_TRUE(pc::interruptsEnabled());
    }
}

TEST_F(WriterTest, ByteA5AtNormalSpeed) {
    Written w = write({0xA5});
    ASSERT_EQ(w.sync.size(), 2u);
    EXPECT_TRUE(runIs(w.sync[0], true, NORMAL_TIMING.SYNC_HALF));
    EXPECT_TRUE(runIs(w.sync[1], false, NORMAL_TIMING.SYNC_HALF));
    // 0xA5 is 1010 0101, sent from the top bit: 597 ticks per half for a 1, 298 for a 0.
    const uint16_t halves[] = {597, 298, 597, 298, 298, 597, 298, 597};
    // Two runs for each of 8 bits. The last low one is closed by the rise into the trailer;
    // without that edge it would not be counted.
    ASSERT_EQ(w.data.size(), 16u);
    for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE(bit);
        EXPECT_TRUE(runIs(w.data[2 * bit], true, halves[bit]));
        EXPECT_TRUE(runIs(w.data[2 * bit + 1], false, halves[bit]));
    }
    EXPECT_TRUE(w.endsHigh);
    // The trailer: six waits of 715 ticks with the line high.
    EXPECT_GT(endTick - w.lastEdge, 6u * TRAILER_HALF);
    EXPECT_LE(endTick - w.lastEdge, 6u * (TRAILER_HALF + MAX_SLACK));
    EXPECT_EQ(pc::borderColour(), 0x19);
}

TEST_F(WriterTest, TurboHalvesTheTimesButNotTheTrailer) {
    turboMode = 0xFF;
    // One byte shows both lengths: run 0 is the high half of its leading 1, run 15 the low half of
    // its last 0.
    Written w = write({0x80});
    for (const LevelRun& r : w.pilot) {
        ASSERT_TRUE(runIs(r, r.high, TURBO_TIMING.PILOT_HALF));
    }
    ASSERT_EQ(w.sync.size(), 2u);
    EXPECT_TRUE(runIs(w.sync[0], true, TURBO_TIMING.SYNC_HALF));
    ASSERT_EQ(w.data.size(), 16u);
    EXPECT_TRUE(runIs(w.data[0], true, TURBO_TIMING.ONE_HALF));
    EXPECT_TRUE(runIs(w.data[15], false, TURBO_TIMING.ZERO_HALF));
    EXPECT_GT(endTick - w.lastEdge, 6u * TRAILER_HALF);
    EXPECT_LE(endTick - w.lastEdge, 6u * (TRAILER_HALF + MAX_SLACK));
}

TEST_F(WriterTest, EveryHalfKeepsCloseToItsValueAtBothSpeeds) {
    std::vector<uint8_t> everyByte = {0xFF}; // a first bit of 1, after the sync
    for (int b = 0; b < 256; ++b) {
        everyByte.push_back(uint8_t(b));
    }
    for (uint8_t turbo : {0x00, 0xFF}) {
        SCOPED_TRACE(int(turbo));
        turboMode = turbo;
        const TapeTiming& t = currentTiming();
        Written w = write(everyByte);
        for (const LevelRun& r : w.pilot) {
            ASSERT_TRUE(runIs(r, r.high, t.PILOT_HALF));
        }
        ASSERT_EQ(w.sync.size(), 2u);
        EXPECT_TRUE(runIs(w.sync[0], true, t.SYNC_HALF));
        EXPECT_TRUE(runIs(w.sync[1], false, t.SYNC_HALF));
        ASSERT_EQ(w.data.size(), 16 * everyByte.size());
        for (size_t i = 0; i < w.data.size(); ++i) {
            // Byte i / 16, bit i % 16 / 2 from the top, moved up to 0x80. For i = 47 that is byte
            // 2, which is 0x01, shifted by 7: a 1, and the odd index makes it the low half.
            bool one = (everyByte[i / 16] << (i % 16 / 2) & 0x80) != 0;
            ASSERT_TRUE(runIs(w.data[i], i % 2 == 0, one ? t.ONE_HALF : t.ZERO_HALF)) << i;
        }
    }
}

TEST_F(WriterTest, RecordWithoutBytesSendsPilotSyncAndTrailer) {
    putRecord(ARENA_START, {});
    RecordingSink* sink = record();
    EXPECT_EQ(writeTapeBlock(), TAPE_OK);
    Written w = cut(*sink);
    EXPECT_EQ(w.pilotPeriods, 1611u);
    EXPECT_EQ(w.sync.size(), 2u);
    EXPECT_TRUE(w.data.empty());
    EXPECT_EQ(pc::peekByte(ARENA_START, RECORD_MARK), UNMARKED);
}

TEST_F(WriterTest, BrokenLengthFieldsSendNoMoreThanTheRecordHolds) {
    // The full paragraphs are the count less 2, and the tail is held to 16: {3, 40} sends 16 + 16
    // = 32 bytes. With 0 or 1 paragraphs there is no room for data, and nothing is sent whatever
    // the tail says.
    struct Case {
        uint16_t paragraphs, tailBytes;
        size_t bytesSent;
    } cases[] = {{0, 5, 0}, {1, 15, 0}, {2, 16, 16}, {2, 0xFFFF, 16}, {3, 40, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paragraphs * 100000 + c.tailBytes);
        pc::pokeByte(ARENA_START, RECORD_MARK, MARKED);
        pc::pokeWord(ARENA_START, RECORD_PARAGRAPHS, c.paragraphs);
        pc::pokeWord(ARENA_START, RECORD_TAIL_BYTES, c.tailBytes);
        RecordingSink* sink = record();
        EXPECT_EQ(writeTapeBlock(), TAPE_OK);
        EXPECT_EQ(cut(*sink).data.size(), 16 * c.bytesSent);
    }
}

TEST_F(WriterTest, EscHeldFromTheStartStopsBeforeTheFirstByte) {
    pc::pressKey(27, pc::SCAN_ESC, 1000000);
    Written w = write({0xFF, 0x01, 0x02}, TAPE_ABORTED);
    EXPECT_EQ(w.pilotPeriods, 1611u) << "Esc is not tested during the pilot";
    EXPECT_EQ(w.sync.size(), 2u);
    EXPECT_TRUE(w.data.empty());
    EXPECT_TRUE(w.endsHigh);
    // An abort leaves the record marked and interrupts off, where a finished block leaves it
    // unmarked and interrupts on.
    EXPECT_EQ(pc::peekByte(ARENA_START, RECORD_MARK), MARKED);
    EXPECT_FALSE(pc::interruptsEnabled());
}

TEST_F(WriterTest, EscDuringAByteTakesEffectBeforeTheNext) {
    putRecord(ARENA_START, {0xFF, 0x01, 0x02});
    RecordingSink* sink = record();
    // Edges: 2 per pilot period but the first (1 + 2 * 1610), 2 of the sync, then the bits.
    sink->callAtEdge = 1 + 2 * 1610 + 2 + 5;
    sink->callback = [] { pc::pressKey(27, pc::SCAN_ESC, 1000000); };
    EXPECT_EQ(writeTapeBlock(), TAPE_ABORTED);
    Written w = cut(*sink);
    EXPECT_EQ(w.data.size(), 16u) << "the byte under way is sent whole";
    EXPECT_TRUE(w.endsHigh);
    EXPECT_EQ(pc::peekByte(ARENA_START, RECORD_MARK), MARKED);
}

TEST_F(WriterTest, WhatItWritesReadsBack) {
    // The writer's own signal, played into the reader edge for edge, at both speeds.
    for (uint8_t turbo : {0x00, 0xFF}) {
        turboMode = turbo;
        std::vector<uint8_t> block = withCheck({0xFF, 0x00, 0x01, 0x7F, 0x80, 0xFE, 0x55, 0xAA});
        putRecord(ARENA_START, block);
        RecordingSink* sink = record();
        ASSERT_EQ(writeTapeBlock(), TAPE_OK);
        std::vector<uint64_t> edges;
        for (const Edge& e : sink->edges) {
            // Cuts off the pause before the pilot: the first edge moves to tick 1000 and the
            // distances between edges stay.
            edges.push_back(e.tick - sink->edges.front().tick + 1000);
        }
        // The input starts high because the first recorded edge is a drop.
        pc::setTapeSource(std::make_unique<test::EdgeListSource>(std::move(edges), true));
        setArena(0x100);
        // Set after setArena, which puts it back to ARENA_START. The 9-byte record written there
        // takes 2 paragraphs, so a load 16 paragraphs on leaves it alone.
        currentRecord = ARENA_START + 0x10;
        ASSERT_EQ(readTapeBlock(TAPE_MODE_LOAD), TAPE_OK);
        EXPECT_EQ(recordBlock(ARENA_START + 0x10), block);
    }
}

} // namespace
} // namespace tapetest
