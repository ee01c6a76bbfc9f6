// The collector: each block's timing, histogram and first wrong half from the framer's labelled
// halves, the stretches of no block between blocks, the tape log's lines as rows close, and a
// bounded report however many rows a tape has.
#include "platform/deck/report/collector.h"
#include "platform/deck/log/text_log.h"
#include "report_fixture.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using pc::report::Collector;
using pc::report::BlockSummary;
using pc::report::HalfRole;

// Feeds one block's pulses (T-states) as the framer labels them, from `at` on; returns the tick
// after its last edge.
uint64_t feedBlock(Collector& collector, const std::vector<uint32_t>& pulses, size_t dataHalves,
                   uint64_t at, const BlockSummary& framed = {}) {
    // The pulses are the pilot, two sync halves and then the data, so the pilot is what the other
    // two leave. There must be at least dataHalves + 2 pulses, or this unsigned subtraction wraps.
    const size_t pilot = pulses.size() - 2 - dataHalves;
    collector.beginBlock(at);
    bool level = false;
    for (size_t i = 0; i < pulses.size(); ++i) {
        // T-states at 3.5 MHz become PIT ticks, rounded to the nearest: a pilot pulse of 2168 T is
        // 739.09 ticks and is fed as 739. Each half is rounded on its own and the next starts
        // where it ends, so the halves leave no gaps.
        uint64_t next = at + uint64_t(pulses[i] * double(pc::PIT_HZ) / 3500000.0 + 0.5);
        // Flipped before use, so the first pilot half is high. After an odd number of pilot halves
        // the sync therefore starts low.
        level = !level;
        collector.half(at, next, level,
                       i < pilot ? HalfRole::Pilot : i < pilot + 2 ? HalfRole::Sync : HalfRole::Data);
        at = next;
    }
    collector.endBlock(framed);
    return at;
}

// Captures the tape log's lines.
struct Lines {
    Lines() : file(std::tmpfile()), log(file) {}
    ~Lines() { std::fclose(file); }
    std::string text() {
        // Reading after writing on one stream needs a reposition in between. Starting from the top
        // also lets a test call this more than once and get the whole log each time.
        std::rewind(file);
        std::string all;
        // An int, since a char could not tell EOF from a byte of the log.
        for (int c; (c = std::fgetc(file)) != EOF;) {
            all += char(c);
        }
        return all;
    }
    // Must stay declared before log: members are initialised in this order, and log is built from
    // file.
    std::FILE* file;
    pc::TextLog log;
};

TEST(Collector, TimesEachBlocksPilotSyncAndBitsAndCountsItsHalves) {
    Collector collector;
    test::playTape(collector, test::headerAndData());
    const auto& rows = collector.report().rows;
    ASSERT_EQ(rows.size(), 2u);
    const auto& header = rows[0];
    EXPECT_TRUE(header.isBlock);
    EXPECT_EQ(header.pilot.count, test::ROM_HEADER_PILOT_PULSES);
    EXPECT_NEAR(pc::report::ticksToMicroseconds(header.pilot.mean()), 619.4, 0.1);
    EXPECT_LT(pc::report::ticksToMicroseconds(header.pilot.spread()), 0.5);
    EXPECT_EQ(header.syncHalves, 2u);
    EXPECT_FALSE(header.syncStartsHigh);
    // 19 bytes of 8 bits with two halves each: 304 halves.
    EXPECT_EQ(header.dataHalves, 19u * 16);
    EXPECT_EQ(header.zero.count + header.one.count, 19u * 16);
    EXPECT_NEAR(pc::report::ticksToMicroseconds(header.zero.mean()), 244.3, 0.3);
    EXPECT_NEAR(pc::report::ticksToMicroseconds(header.one.mean()), 488.6, 0.3);
    EXPECT_EQ(header.firstWrongHalf, -1);
    // One more edge than halves, as the first half has an edge at both its ends: 8063 + 2 + 304 +
    // 1 = 8370.
    EXPECT_EQ(header.edges, test::ROM_HEADER_PILOT_PULSES + 2 + 19 * 16 + 1);
    EXPECT_TRUE(header.framed.isHeader);
    // The histogram: every half in the bin of its length.
    const auto& h = *header.histogram;
    // The bin a length in T-states falls in: converted to ticks, divided by the bin's width and
    // cut to a whole number.
    auto bin = [](double tStates) {
        return size_t(tStates * pc::PIT_HZ / 3500000.0 / pc::report::HalfHistogram::BIN_TICKS);
    };
    EXPECT_EQ(h.counts[bin(test::ROM_PILOT_T)], test::ROM_HEADER_PILOT_PULSES);
    EXPECT_EQ(h.counts[bin(test::ROM_ZERO_T)], header.zero.count);
    EXPECT_EQ(h.counts[bin(test::ROM_ONE_T)], header.one.count);
    EXPECT_EQ(h.longer, 0u);
}

TEST(Collector, FindsTheFirstHalfNoBitHas) {
    struct Case {
        const char* what;
        // Counted from 0 at the first data half, so an even number opens a bit and the odd one
        // after it closes it. Half 37 closes bit 18, and halves 40 and 41 make up bit 20.
        size_t half;      // the data half changed
        double lengthT;   // its new length
        bool partnerToo;  // and the other half of its bit
        int64_t first;    // the first wrong half found
    } cases[] = {
        {"a half of no bit's length", 37, 1.5 * test::ROM_ONE_T, false, 37},
        {"a 1 half after the 0 half of its bit", 41, test::ROM_ONE_T, false, 41},
        {"a whole 1 bit among 0 bits", 40, test::ROM_ONE_T, true, -1},
        {"a 0 half a quarter long, within the tolerance", 45, 1.25 * test::ROM_ZERO_T, false, -1},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(8, 0x00); // all 0 bits
        auto pulses = test::standardBlockPulses(test::spectrumBlock(0xFF, bytes));
        // The flag, eight bytes and the check byte make ten. The flag 0xFF fills halves 0 to 15
        // with 1 bits; the halves changed here lie in 32 to 47, the third byte, where the bits are
        // all 0.
        const size_t dataHalves = 16 * 10;
        pulses[pulses.size() - dataHalves + c.half] = uint32_t(c.lengthT);
        if (c.partnerToo) {
            pulses[pulses.size() - dataHalves + c.half + 1] = uint32_t(c.lengthT);
        }
        Collector collector;
        uint64_t start = 50000;
        feedBlock(collector, pulses, dataHalves, start);
        collector.finish();
        const auto& row = collector.report().rows.at(0);
        EXPECT_EQ(row.firstWrongHalf, c.first) << c.what;
        if (c.first >= 0) {
            // Where it lies: after the pilot, the sync and the halves before it.
            uint64_t at = start;
            // Adds up the lengths rounded one by one, as feedBlock does. Rounding just the total
            // would drift from the tick the collector was given.
            for (size_t i = 0; i < pulses.size() - dataHalves + size_t(c.first); ++i) {
                at += uint64_t(pulses[i] * double(pc::PIT_HZ) / 3500000.0 + 0.5);
            }
            EXPECT_EQ(row.firstWrongTick, at) << c.what;
        }
    }
}

// The framer tells a block's halves in runs of one role; a run counts as its halves one at a
// time would, a wrong half and the bit it breaks included.
TEST(Collector, HalvesInARunCountAsTheyWouldOneAtATime) {
    std::vector<uint8_t> bytes = {0x00, 0xFF, 0x5A, 0x3C};
    auto pulses = test::standardBlockPulses(test::spectrumBlock(0xFF, bytes));
    const size_t dataHalves = 16 * 6;
    const size_t firstData = pulses.size() - dataHalves;
    // Half 37 closes a 1 bit of the 0xFF byte (halves 32 to 47), and half 49 closes the first bit
    // of 0x5A, a 0. These are the two wrong halves expected below.
    pulses[firstData + 37] = uint32_t(1.5 * test::ROM_ONE_T); // no bit's length
    pulses[firstData + 49] = test::ROM_ONE_T;                // a 1 half in a 0 bit
    std::vector<uint16_t> lengths;
    for (uint32_t p : pulses) {
        lengths.push_back(uint16_t(p * double(pc::PIT_HZ) / 3500000.0 + 0.5));
    }
    Collector oneByOne, inRuns;
    const uint64_t start = 70000;
    for (Collector* c : {&oneByOne, &inRuns}) {
        c->beginBlock(start);
    }
    uint64_t at = start;
    for (size_t i = 0; i < lengths.size(); ++i) {
        const HalfRole role = i + dataHalves + 2 < lengths.size() ? HalfRole::Pilot
                              : i < firstData                     ? HalfRole::Sync
                                                                  : HalfRole::Data;
        oneByOne.half(at, at + lengths[i], i % 2 == 0, role);
        at += lengths[i];
    }
    const size_t pilot = firstData - 2;
    inRuns.halves(start, lengths.data(), pilot, true, HalfRole::Pilot);
    // A run carries just its starting tick, so the caller adds up the lengths of the runs before
    // it.
    uint64_t tick = start;
    for (size_t i = 0; i < pilot; ++i) {
        tick += lengths[i];
    }
    inRuns.halves(tick, lengths.data() + pilot, 2, true, HalfRole::Sync);
    tick += lengths[pilot] + lengths[pilot + 1];
    // The data in two runs that part inside a bit.
    inRuns.halves(tick, lengths.data() + firstData, 41, true, HalfRole::Data);
    for (size_t i = firstData; i < firstData + 41; ++i) {
        tick += lengths[i];
    }
    inRuns.halves(tick, lengths.data() + firstData + 41, dataHalves - 41, false, HalfRole::Data);
    for (Collector* c : {&oneByOne, &inRuns}) {
        c->endBlock({});
        c->finish();
    }
    const auto& a = oneByOne.report().rows.at(0);
    const auto& b = inRuns.report().rows.at(0);
    // Checked against fixed numbers first, so that two collectors wrong in the same way do not
    // pass by agreeing.
    EXPECT_EQ(b.firstWrongHalf, 37);
    EXPECT_EQ(b.wrongHalves, 2u);
    EXPECT_EQ(a.firstWrongHalf, b.firstWrongHalf);
    EXPECT_EQ(a.firstWrongTick, b.firstWrongTick);
    EXPECT_EQ(a.wrongHalves, b.wrongHalves);
    EXPECT_EQ(a.dataHalves, b.dataHalves);
    EXPECT_EQ(a.edges, b.edges);
    EXPECT_EQ(a.endTick, b.endTick);
    for (auto [x, y] : {std::pair{&a.pilot, &b.pilot}, {&a.zero, &b.zero}, {&a.one, &b.one}}) {
        EXPECT_EQ(x->count, y->count);
        EXPECT_DOUBLE_EQ(x->sum, y->sum);
        EXPECT_DOUBLE_EQ(x->squares, y->squares);
    }
    EXPECT_EQ(a.histogram->counts, b.histogram->counts);
}

TEST(Collector, WritesTheTapeLogsLinesAsRowsClose) {
    // Declared before the collector, so the log outlives the collector that points to it.
    Lines lines;
    Collector collector(&lines.log);
    // A burst of hiss, silence, hiss again and a block straight after it, a block with no sync.
    uint64_t at = 1000;
    for (int k = 0; k < 9; ++k, at += 300) {
        collector.half(at, at + 300, k % 2 == 0, HalfRole::Noise);
    }
    // The silence is only a jump in the ticks, about half a second with no half fed. It parts the
    // two bursts into two log lines, the second at 603700 ticks, or 0.506 s.
    at += 600000;
    for (int k = 0; k < 3; ++k, at += 300) {
        collector.half(at, at + 300, k % 2 == 0, HalfRole::Noise);
    }
    auto header = test::headerBlock("log", 3);
    BlockSummary framed;
    framed.length = 19;
    framed.checkGood = true;
    at = feedBlock(collector, test::standardBlockPulses(header), 19 * 16, at, framed);
    // Here the silence is fed as one long half of noise. The log expected below has no line for
    // it, and the report no row.
    collector.half(at, at + 600000, true, HalfRole::Noise);
    at += 600000;
    collector.beginBlock(at);
    for (int k = 0; k < 300; ++k, at += 739) {
        collector.half(at, at + 739, k % 2 == 0, HalfRole::Pilot);
    }
    collector.endBlock(BlockSummary{pc::report::BlockKind::NoSync});
    collector.finish();
    // Edges are one more than halves, so 9 and 3 halves of hiss read as 10 and 4 edges. The first
    // burst lasts 2700 ticks, shown as 0.002 s.
    EXPECT_EQ(lines.text(),
              "     0.001 s  no block: 10 edges over 0.002 s\n"
              "     0.506 s  no block: 4 edges over 0.001 s\n"
              "     0.507 s  block: pilot 8063 halves of 619.4 us (spread 0.0 us), 19 bytes, "
              "flag 0x00, check byte good\n"
              "     6.093 s  block: pilot 300 halves of 619.4 us (spread 0.0 us), no sync\n");
    // The report keeps the two stretches before the first block as one row.
    const auto& rows = collector.report().rows;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0].isBlock);
    EXPECT_EQ(rows[0].stretches, 2u);
    EXPECT_EQ(rows[0].edges, 14u);
}

TEST(Collector, NamesTheTakeAndReadingOfABlockWhenThereWereSeveral) {
    Lines lines;
    Collector collector(&lines.log);
    collector.addTake("side-a.wav");
    collector.addTake("side-a-again.wav");
    collector.addReading("level");
    collector.addReading("slope");
    BlockSummary framed;
    framed.length = 19;
    framed.checkGood = true;
    // Take and reading are indexes from 0 in the order they were added, so 1 and 1 name
    // side-a-again.wav and slope.
    framed.take = 1;
    framed.reading = 1;
    framed.settled = true;
    feedBlock(collector, test::standardBlockPulses(test::headerBlock("x", 1)), 19 * 16, 0, framed);
    // Read without finish(): ending the block is enough to write its line.
    EXPECT_NE(lines.text().find("check byte good, take side-a-again.wav, slope reading, settled "
                                "byte by byte\n"),
              std::string::npos)
        << lines.text();
}

TEST(Collector, KeepsABoundedReportOfATapeOfManyBlocks) {
    Lines lines;
    Collector collector(&lines.log);
    // 100 blocks past the limit. Every second block is good, so 50 of the 100 left out are good
    // too.
    const size_t blocks = pc::report::MAX_ROWS + 100;
    uint64_t at = 0;
    for (size_t b = 0; b < blocks; ++b) {
        collector.beginBlock(at);
        for (int k = 0; k < 4; ++k, at += 739) {
            collector.half(at, at + 739, k % 2 == 0, HalfRole::Pilot);
        }
        BlockSummary framed;
        framed.checkGood = b % 2 == 0;
        collector.endBlock(framed);
        at += 10000;
    }
    collector.finish();
    const auto& report = collector.report();
    EXPECT_EQ(report.rows.size(), pc::report::MAX_ROWS);
    EXPECT_EQ(report.blocksLeftOut, 100u);
    EXPECT_EQ(report.goodBlocksLeftOut, 50u);
    // Only the first MAX_HISTOGRAM_ROWS rows own a histogram; in later rows the pointer is null
    // and must be tested before use.
    EXPECT_TRUE(report.rows[pc::report::MAX_HISTOGRAM_ROWS - 1].histogram);
    EXPECT_FALSE(report.rows[pc::report::MAX_HISTOGRAM_ROWS].histogram);
    // The log still has every block.
    std::string text = lines.text();
    // One line for each block, so the gaps of 10000 ticks add none. The cast is there because
    // std::count returns a signed number.
    EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), blocks);
}

} // namespace
