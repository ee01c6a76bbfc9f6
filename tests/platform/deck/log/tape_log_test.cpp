// The tape log frames what the input plays into blocks for the collector, one text line each as
// they close, holds no more of a stretch than its bound however long the tape goes without a
// silence, and hands the collector every sample an audio input reads.
#include "platform/deck/log/tape_log.h"
#include "platform/deck/open.h"
#include "platform/pc/clock.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using pc::report::BlockKind;

// Plays `source` through a log whose lines go to a file, asking every few ticks as the deck
// does; returns the lines.
std::string logOf(std::unique_ptr<pc::TapeSource> source, uint64_t playTo,
                  std::shared_ptr<pc::TapeLog>* keep = nullptr) {
    test::TempDir dir;
    pc::FilePtr file(std::fopen(dir.file("tape.log").c_str(), "w"));
    EXPECT_TRUE(file);
    auto log = pc::TapeLog::make(std::move(file));
    auto logged = log->watch(std::move(source), "tape.tzx");
    // The deck asks every few ticks, and whether the tape has ended before it plays on (which
    // moves the source on); the log must see each change at its own tick all the same.
    for (uint64_t tick = 0; tick < playTo; tick += 997) {
        logged->endedAt(tick);
        logged->spanAt(tick);
    }
    logged.reset();
    log->finish();
    if (keep) {
        *keep = log;
    }
    auto bytes = test::readFile(dir.file("tape.log"));
    return std::string(bytes.begin(), bytes.end());
}

TEST(TapeLog, FramesEachBlockAndTheNoiseBetween) {
    auto header = test::headerBlock("log", 3);
    auto data = test::spectrumBlock(0xFF, {1, 2, 3});
    data.back() ^= 0x40; // a bad check byte
    auto edges = test::pulseEdgeTicks(test::standardBlockPulses(header), 35000);
    uint64_t noiseAt = edges.back() + 600000;
    for (uint64_t k = 0; k < 10; ++k) {
        edges.push_back(noiseAt + k * 300); // a burst of hiss, no pilot
    }
    auto second = test::pulseEdgeTicks(test::standardBlockPulses(data),
                                       (noiseAt + 600000) * 3500000 / pc::PIT_HZ);
    edges.insert(edges.end(), second.begin(), second.end());
    const uint64_t end = edges.back() + 10000;
    std::shared_ptr<pc::TapeLog> log;
    std::string text = logOf(std::make_unique<test::EdgeListSource>(std::move(edges)), end, &log);
    EXPECT_NE(text.find("     0.010 s  block: pilot 8063 halves of 619.4 us (spread 0."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("19 bytes, flag 0x00, check byte good"), std::string::npos) << text;
    EXPECT_NE(text.find("no block: 10 edges over 0.002 s"), std::string::npos) << text;
    EXPECT_NE(text.find("5 bytes, flag 0xFF, check byte bad"), std::string::npos) << text;
    // The report's rows: the blocks with their bytes, their halves labelled by the framer.
    const auto& rows = log->report().rows;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].framed.isHeader);
    EXPECT_EQ(std::string(rows[0].framed.header.begin() + 1, rows[0].framed.header.begin() + 4),
              "log");
    EXPECT_EQ(rows[0].pilot.count, test::ROM_HEADER_PILOT_PULSES);
    EXPECT_EQ(rows[0].syncHalves, 2u);
    EXPECT_EQ(rows[0].dataHalves, 19u * 16);
    EXPECT_EQ(rows[0].framed.take, 0);
    EXPECT_FALSE(rows[1].isBlock);
    EXPECT_EQ(rows[2].framed.checkByte, data.back());
    EXPECT_FALSE(rows[2].framed.checkGood);
    EXPECT_EQ(rows[2].firstWrongHalf, -1) << "every half a good one: only the byte is wrong";
}

// A source whose spans end without the level changing, as an audio input says how far it is
// certain: those are no edges.
class CertainUntil : public pc::TapeSource {
  public:
    explicit CertainUntil(std::vector<pc::TapeSpan> spans) : spans_(std::move(spans)) {}
    pc::TapeSpan spanAt(uint64_t tick) override {
        size_t i = 0;
        while (i + 1 < spans_.size() && spans_[i].until <= tick) {
            ++i;
        }
        return spans_[i];
    }
    bool endedAt(uint64_t tick) override { return tick >= spans_.back().until; }

  private:
    std::vector<pc::TapeSpan> spans_;
};

// Two blocks, the second one of them from `secondFrom` on, told as the deck's merged stream
// tells where each came from.
class TwoTakes : public test::EdgeListSource {
  public:
    TwoTakes(std::vector<uint64_t> edges, uint64_t secondFrom)
        : EdgeListSource(std::move(edges)), secondFrom_(secondFrom) {}
    bool blockOriginAt(uint64_t tapeTick, pc::BlockOrigin& origin) const override {
        origin = tapeTick < secondFrom_ ? pc::BlockOrigin{1, "level", 0}
                                        : pc::BlockOrigin{2, "band", 3};
        return true;
    }

  private:
    uint64_t secondFrom_;
};

TEST(TapeLog, EachBlockSaysTheTakeAndReadingItCameFrom) {
    auto edges = test::pulseEdgeTicks(test::standardBlockPulses(test::headerBlock("log", 3)), 0);
    const uint64_t secondFrom = edges.back() + pc::PIT_HZ;
    auto second = test::pulseEdgeTicks(test::standardBlockPulses(test::spectrumBlock(0xFF, {1, 2, 3})),
                                       secondFrom * 3500000 / pc::PIT_HZ);
    edges.insert(edges.end(), second.begin(), second.end());
    const uint64_t end = edges.back() + 10000;
    test::TempDir dir;
    pc::FilePtr file(std::fopen(dir.file("tape.log").c_str(), "w"));
    auto log = pc::TapeLog::make(std::move(file));
    auto logged = log->watch(std::make_unique<TwoTakes>(std::move(edges), secondFrom),
                             std::vector<std::string>{"side-a.wav", "side-a-again.flac"});
    for (uint64_t tick = 0; tick < end; tick += 997) {
        logged->spanAt(tick);
    }
    logged.reset();
    log->finish();
    auto bytes = test::readFile(dir.file("tape.log"));
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("check byte good, take side-a.wav, level reading\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("check byte good, take side-a-again.flac, band reading, settled byte by "
                        "byte\n"),
              std::string::npos)
        << text;
    const auto& report = log->report();
    EXPECT_EQ(report.takes, (std::vector<std::string>{"side-a.wav", "side-a-again.flac"}));
}

TEST(TapeLog, ASpanThatEndsWithoutAChangeIsNoEdge) {
    // Low to 1000, high to 1300 (certain to 1200, then again to 1300), low to 1600, then high.
    std::vector<pc::TapeSpan> spans = {
        {false, 1000}, {true, 1200}, {true, 1300}, {false, 1600}, {true, UINT64_MAX}};
    std::shared_ptr<pc::TapeLog> log;
    std::string text = logOf(std::make_unique<CertainUntil>(spans), 5000, &log);
    EXPECT_EQ(text, "     0.001 s  no block: 3 edges over 0.001 s\n");
}

// An endless tone or hiss (a looped TZX tone plays for hours with no silence) is framed in parts:
// what the framer holds never passes its bound.
TEST(TapeLog, HoldsNoMoreOfAStretchThanItsBound) {
    constexpr size_t MOST = 4096;
    struct Case {
        const char* what;
        bool tone;
    } cases[] = {{"a pilot tone", true}, {"hiss", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pc::report::Collector collector;
        pc::TapeFramer framer(collector, -1, MOST);
        uint64_t at = 0;
        size_t most = 0;
        for (size_t i = 0; i < 20 * MOST + 77; ++i) {
            framer.edge(at, i % 2 == 1);
            most = std::max(most, framer.heldHalves());
            at += c.tone ? 739 : 150 + (i * 7919) % 600; // hiss: halves of every length
        }
        framer.finish();
        collector.finish();
        EXPECT_LE(most, MOST);
        const auto& rows = collector.report().rows;
        if (c.tone) {
            // A block of no sync for each part, its pilot the part's halves.
            // (The last 76 halves are too few for a pilot.)
            ASSERT_EQ(rows.size(), 21u);
            EXPECT_EQ(rows[0].pilot.count, MOST);
            EXPECT_EQ(rows[0].framed.kind, BlockKind::NoSync);
            EXPECT_EQ(rows[0].startTick, 0u);
            EXPECT_EQ(rows[1].startTick, MOST * 739);
            EXPECT_EQ(rows[19].pilot.count, MOST);
            EXPECT_FALSE(rows[20].isBlock);
            EXPECT_EQ(rows[20].edges, 77u);
        } else {
            // One stretch of no block, every edge counted once.
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].edges, 20 * MOST + 77);
            EXPECT_EQ(rows[0].endTick, at - (150 + ((20 * MOST + 76) * 7919) % 600));
        }
    }
}

// A looped tone in a TZX of a few bytes plays for hours with no silence: through the whole log
// (the image's source, the framer, the collector's rows, the text lines), what is held stays
// within the framer's bound and the report's rows, however long it plays.
TEST(TapeLog, ALoopedToneHoldsNoMoreThanItsBounds) {
    constexpr size_t MOST = 512;
    constexpr unsigned LOOPS = 20, PULSES = 65535, PULSE_T = 2168;
    // 19 bytes: a loop of a tone of 65,535 pilot pulses, played 20 times (13 minutes).
    std::vector<uint8_t> image = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1a, 1, 20,
                                  0x24, LOOPS, 0,
                                  0x12, PULSE_T & 0xFF, PULSE_T >> 8, PULSES & 0xFF, PULSES >> 8,
                                  0x25};
    test::TempDir dir;
    const std::string tzx = dir.file("tone.tzx");
    test::writeFile(tzx, image);
    std::string error;
    auto source = pc::openTapeInput(tzx, error);
    ASSERT_TRUE(source) << error;
    pc::FilePtr file(std::fopen(dir.file("tape.log").c_str(), "w"));
    ASSERT_TRUE(file);
    auto log = pc::TapeLog::make(std::move(file), MOST);
    auto logged = log->watch(std::move(source), tzx);
    auto* watched = dynamic_cast<pc::LoggedTapeSource*>(logged.get());
    ASSERT_NE(watched, nullptr);
    size_t most = 0;
    uint64_t tick = 0;
    for (; !logged->endedAt(tick); tick += 50000) {
        logged->spanAt(tick);
        most = std::max(most, watched->heldHalves());
    }
    logged.reset();
    log->finish();
    EXPECT_LE(most, MOST);
    EXPECT_GT(most, MOST / 2) << "the tone reached the framer";
    const auto& report = log->report();
    const uint64_t halves = uint64_t(LOOPS) * PULSES;
    const uint64_t parts = halves / MOST;
    ASSERT_GT(parts, pc::report::MAX_ROWS) << "the tone outlasts the rows kept";
    EXPECT_EQ(report.rows.size(), pc::report::MAX_ROWS);
    EXPECT_GE(report.blocksLeftOut + report.rows.size(), parts);
    size_t histograms = 0;
    for (const auto& row : report.rows) {
        histograms += row.histogram != nullptr;
    }
    EXPECT_EQ(histograms, pc::report::MAX_HISTOGRAM_ROWS);
    // The text log went on with a line a part, written as each closed.
    auto bytes = test::readFile(dir.file("tape.log"));
    EXPECT_GE(size_t(std::count(bytes.begin(), bytes.end(), '\n')), parts);
}

TEST(TapeLog, TellsTheCollectorTheSamplesOfAnAudioInput) {
    test::TempDir dir;
    const std::string wav = dir.file("tape.wav");
    auto image = test::makeTapeImage({test::headerBlock("samples", 5)}, test::ImageFormat::TZX);
    test::Degradation how;
    how.rate = 22050;
    test::renderImageToAudio(wav, image, how);
    std::string error;
    auto source = pc::openTapeInput(wav, error);
    ASSERT_TRUE(source) << error;
    auto log = pc::TapeLog::make();
    auto logged = log->watch(std::move(source), wav);
    struct Counter : pc::SampleListener {
        void samples(const float*, size_t count, uint32_t) override { seen += count; }
        size_t seen = 0;
    } counter;
    logged->listenToSamples(&counter); // a listener of its own still hears them
    for (uint64_t tick = 0; !logged->endedAt(tick); tick += 997) {
        logged->spanAt(tick);
    }
    logged.reset();
    log->finish();
    const auto& report = log->report();
    ASSERT_EQ(report.levels.size(), 1u);
    EXPECT_EQ(report.levels[0].name, wav);
    EXPECT_EQ(report.levels[0].sampleRate, 22050u);
    EXPECT_EQ(report.levels[0].samples, counter.seen);
    EXPECT_GT(counter.seen, 22050u * 5);
    EXPECT_EQ(report.readings, std::vector<std::string>{"level"});
    ASSERT_EQ(report.rows.size(), 1u);
    EXPECT_TRUE(report.rows[0].framed.checkGood);
}

} // namespace
