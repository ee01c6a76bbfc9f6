// Audio recordings through the comparator give back the edges that were recorded.
#include "platform/deck/files.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <random>

namespace {

using test::Degradation;
using test::SampleFormat;

// A fifth of a second in PIT ticks, roughly 239,000. With this lead-in a recording opens on a
// steady level, so its first edge doesn't fall on the very first sample.
constexpr uint64_t LEAD_IN_TICKS = pc::PIT_HZ / 5;

// A data block of standard timing, its pilot included, after a fifth of a second of silence.
std::vector<uint64_t> standardBlockEdges() {
    // The seed is fixed and the standard defines the sequence of mt19937, so the payload is the
    // same on every run and a failure can be repeated.
    std::mt19937 random(3);
    std::vector<uint8_t> payload(96);
    for (auto& b : payload) {
        b = uint8_t(random());
    }
    auto pulses = test::standardBlockPulses(test::spectrumBlock(0xFF, payload));
    // The lead-in goes in as T-states (3.5 MHz) and the edges come back as ticks. Multiplying
    // before dividing keeps the precision, and the product, near 8 * 10^11, needs the 64 bits of
    // LEAD_IN_TICKS.
    return test::pulseEdgeTicks(pulses, LEAD_IN_TICKS * 3500000 / pc::PIT_HZ);
}

// Compares the recovered half-periods with the recorded ones (shrunk by the tape's speed):
// every one within tolerance, none missing, none added in the silence after the block. The
// comparator may take the first few pilot pulses to settle on the signal's level.
constexpr size_t SETTLE_EDGES = 20;

::testing::AssertionResult sameHalfPeriods(std::vector<uint64_t> recorded,
                                           const std::vector<uint64_t>& recovered, double speed,
                                           double toleranceTicks) {
    // recorded is a copy, so the caller can use its list again. It must hold more than
    // SETTLE_EDGES edges, because the next step reads the first one left.
    recorded.erase(recorded.begin(), recorded.begin() + SETTLE_EDGES);
    // The recovered edge matching the first recorded one (the filters delay it a little).
    double first = double(recorded[0]) / speed;
    size_t start = 0;
    // Skips whatever came earlier: the settling pulses, hiss in the lead-in, or a whole block when
    // the recording holds two. The window of 200 ticks is narrower than the shortest pilot
    // half-period used here, 357 ticks, so an edge with little delay isn't taken for its
    // neighbour.
    while (start < recovered.size() && double(recovered[start]) < first - 200.0) {
        ++start;
    }
    if (start == recovered.size() || std::abs(double(recovered[start]) - first) > 200.0) {
        return ::testing::AssertionFailure() << "no edge near the first recorded one";
    }
    // N edges enclose N - 1 half-periods, so the comparison loop below can read recorded[i + 1] up
    // to the last edge.
    size_t halves = recorded.size() - 1;
    double last = double(recorded.back()) / speed;
    size_t end = start;
    // Leaves end one past the last edge that can belong to the block, with the same 200 ticks of
    // allowance as at its start.
    while (end < recovered.size() && double(recovered[end]) < last + 200.0) {
        ++end;
    }
    // The counts must agree before edges are paired by index, since one lost or added edge would
    // shift all pairs after it. A loss and an addition that cancel out pass here but show up as
    // wrong lengths below.
    if (end - start != recorded.size()) {
        return ::testing::AssertionFailure()
               << end - start << " edges recovered for " << recorded.size() << " recorded";
    }
    // After the last bit the reader must see silence: no two edges within its time-out.
    if (end + 1 < recovered.size() && double(recovered[end + 1]) < last + 2145.0) {
        // recovered[end] is the first edge after the block, and a single one is accepted there. It
        // takes a second one less than 2145 ticks (about 1.8 ms) after the last recorded edge to
        // fail.
        return ::testing::AssertionFailure() << "the silence after the block has edges";
    }
    double worst = 0.0;
    size_t worstAt = 0;
    for (size_t i = 0; i < halves; ++i) {
        // Lengths are compared, not positions, so a constant delay from the filters cancels out. A
        // tape running fast shortens them: at speed 1.06 a recorded 1060 ticks should come back as
        // 1000.
        double want = double(recorded[i + 1] - recorded[i]) / speed;
        double got = double(recovered[start + i + 1] - recovered[start + i]);
        if (std::abs(got - want) > worst) {
            worst = std::abs(got - want);
            worstAt = i;
        }
    }
    if (worst > toleranceTicks) {
        // The index counts from the first edge kept, so half-period 0 of this message is
        // half-period SETTLE_EDGES of the list the caller passed.
        return ::testing::AssertionFailure()
               << "half-period " << worstAt << " is off by " << worst << " ticks";
    }
    return ::testing::AssertionSuccess() << "worst " << worst;
}

// One way of spoiling the recording and the largest error that any single half-period may then
// show. At 8,000 Hz a sample lasts about 149 ticks and 40 are allowed, so the edges have to be
// placed between samples, not on them.
struct Case {
    const char* name;
    Degradation how;
    double toleranceTicks;
};

// Starts from the default Degradation, so a case differs from a clean recording only in what its
// lambda sets. The parameter is a plain function pointer, which means that the lambdas can't
// capture anything.
Degradation with(void (*change)(Degradation&)) {
    Degradation d;
    change(d);
    return d;
}

TEST(TapeAudio, RecoversTheEdgesOfDegradedRecordings) {
    const Case cases[] = {
        {"clean", {}, 3},
        {"inverted", with([](Degradation& d) { d.invert = true; }), 3},
        {"DC offset and wander", with([](Degradation& d) {
             d.dcOffset = 0.2;
             d.dcWander = 0.1;
         }),
         6},
        {"weak (5 %)", with([](Degradation& d) { d.amplitude = 0.05; }), 4},
        {"hiss (12 dB SNR)", with([](Degradation& d) { d.snrDb = 12; }), 40},
        {"dull (3 kHz low-pass)", with([](Degradation& d) { d.lowPassHz = 3000; }), 8},
        {"11,025 Hz", with([](Degradation& d) { d.rate = 11025; }), 20},
        {"8,000 Hz", with([](Degradation& d) { d.rate = 8000; }), 40},
        {"6 % fast", with([](Degradation& d) { d.speed = 1.06; }), 4},
        {"6 % slow", with([](Degradation& d) { d.speed = 0.94; }), 4},
        {"clicks", with([](Degradation& d) { d.clicksPerSecond = 20; }), 50},
        {"everything at once", with([](Degradation& d) {
             // The faults are milder here than in some of the cases of their own (20 dB instead of
             // 12, 3 % instead of 6), but they act together, hence the widest tolerance in the
             // table.
             d.invert = true;
             d.amplitude = 0.1;
             d.dcOffset = -0.3;
             d.snrDb = 20;
             d.lowPassHz = 4000;
             d.speed = 1.03;
             d.clicksPerSecond = 5;
         }),
         80},
    };
    auto recorded = standardBlockEdges();
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases write to the same path. The source opened on it lives only to the end of the
        // loop body, so it is gone before the next case overwrites the file.
        std::string path = dir.file("block.wav");
        test::renderEdgesToAudio(path, recorded, c.how);
        std::string error;
        auto source = pc::openTapeInput(path, error);
        ASSERT_TRUE(source) << error;
        auto recovered = test::collectEdges(*source);
        EXPECT_TRUE(sameHalfPeriods(recorded, recovered, c.how.speed, c.toleranceTicks));
    }
}

TEST(TapeAudio, ABlockAfterAMinuteOfSilenceKeepsItsTiming) {
    // Silence is read a stretch at a time and answered as a level that holds so far; the
    // edges after it come where they were recorded.
    auto recorded = standardBlockEdges();
    for (uint64_t& tick : recorded) {
        // Moves the whole block by one minute without changing its spacing: the first edge, at 0.2
        // s before, is now at 60.2 s.
        tick += 60 * uint64_t(pc::PIT_HZ);
    }
    test::TempDir dir;
    std::string path = dir.file("late.wav");
    test::renderEdgesToAudio(path, recorded, {});
    std::string error;
    auto source = pc::openTapeInput(path, error);
    ASSERT_TRUE(source) << error;
    // Asked before any edge is collected. The first edge is a minute away, so an answer that ends
    // within 5 s shows that the source stopped looking early instead of scanning to the edge. The
    // same source then has to go on from there and deliver the block.
    pc::TapeSpan first = source->spanAt(0);
    EXPECT_LT(first.until, 5 * uint64_t(pc::PIT_HZ)) << "one query reads a few seconds at most";
    EXPECT_TRUE(sameHalfPeriods(recorded, test::collectEdges(*source), 1.0, 3));
}

TEST(TapeAudio, HissInTheGapBetweenBlocksLeavesBothBlocksWhole) {
    // A header and its data a second apart on a hissy tape: the first block ends in silence,
    // the second is found again after the gap.
    std::vector<uint8_t> payload(64, 0x5A);
    auto header = test::headerBlock("gap", 64);
    auto data = test::spectrumBlock(0xFF, payload);
    auto image = test::makeTapeImage({header, data}, test::ImageFormat::TZX, 1000);
    auto first = test::pulseEdgeTicks(test::standardBlockPulses(header));
    // Finds the start of the second block in T-states: the length of all the header's pulses, to
    // which the edges below add 3,500,000 T, the one second of pause given to the image.
    uint64_t secondStartT = 0;
    for (uint32_t p : test::standardBlockPulses(header)) {
        secondStartT += p;
    }
    auto second = test::pulseEdgeTicks(test::standardBlockPulses(data), secondStartT + 3500000);
    test::TempDir dir;
    for (double snr : {12.0, 20.0}) {
        SCOPED_TRACE(snr);
        Degradation how;
        how.snrDb = snr;
        how.lowPassHz = 5000;
        test::renderImageToAudio(dir.file("gap.wav"), image, how);
        std::string error;
        auto source = pc::openTapeInput(dir.file("gap.wav"), error);
        ASSERT_TRUE(source) << error;
        auto recovered = test::collectEdges(*source);
        // Both checks search the same list of edges. The one for the header also demands quiet
        // just after it; the one for the data skips the header and any stray edges in the gap on
        // its way to its own first edge.
        EXPECT_TRUE(sameHalfPeriods(first, recovered, 1.0, 60)) << "the header";
        EXPECT_TRUE(sameHalfPeriods(second, recovered, 1.0, 60)) << "the data";
    }
}

TEST(TapeAudio, RecoversDoubleSpeedRecordings) {
    // This program's own double speed: half-periods of 357 (pilot), 101 (sync), 149 and 298
    // ticks (bits), the sync's down to 85 us.
    std::mt19937 random(9);
    // The pilot is far longer than the SETTLE_EDGES that the comparison drops, so the sync and the
    // bits are always among the half-periods compared.
    std::vector<uint64_t> runs(1000, 357);
    runs.insert(runs.end(), {101, 101});
    // A bit is two equal halves, so 96 bytes give 1536 half-periods. With the pilot and the sync
    // that makes 2538.
    for (int i = 0; i < 96 * 8; ++i) {
        uint64_t half = random() % 2 ? 298 : 149;
        runs.insert(runs.end(), {half, half});
    }
    // A running sum turns lengths into edge times. The lead-in is the first edge, so there is one
    // edge more than there are half-periods: 2539.
    std::vector<uint64_t> recorded{LEAD_IN_TICKS};
    for (uint64_t run : runs) {
        recorded.push_back(recorded.back() + run);
    }
    test::TempDir dir;
    // At 22,050 Hz a sample lasts about 54 ticks, so a sync half of 101 ticks covers less than two
    // samples and must still come out within 20 ticks. This is the hardest of the four rates.
    for (uint32_t rate : {22050u, 44100u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        Degradation how;
        how.rate = rate;
        how.snrDb = 25;
        test::renderEdgesToAudio(dir.file("turbo.wav"), recorded, how);
        std::string error;
        auto source = pc::openTapeInput(dir.file("turbo.wav"), error);
        ASSERT_TRUE(source) << error;
        auto got = test::collectEdges(*source);
        EXPECT_TRUE(sameHalfPeriods(recorded, got, 1.0, 20));
    }
}

TEST(TapeAudio, ReadsEverySampleFormatAndTheChosenChannel) {
    struct Format {
        const char* name;
        Degradation how;
        // Added to the path only when the file is opened for reading; the file itself is written
        // without it.
        const char* suffix;
    };
    const Format formats[] = {
        {"8-bit WAV", with([](Degradation& d) { d.format = SampleFormat::U8; }), ""},
        {"24-bit FLAC", with([](Degradation& d) {
             d.format = SampleFormat::PCM24;
             d.container = test::AudioContainer::FLAC;
             d.rate = 96000;
         }),
         ""},
        {"32-bit AIFF", with([](Degradation& d) {
             d.format = SampleFormat::PCM32;
             d.container = test::AudioContainer::AIFF;
             d.rate = 48000;
         }),
         ""},
        {"float WAV", with([](Degradation& d) { d.format = SampleFormat::FLOAT; }), ""},
        {"right channel", with([](Degradation& d) {
             d.channels = 2;
             // signalChannel counts from 0 and the suffix of the path from 1, so channel 1 is read
             // as "#right" and channel 2, in the next case, as "#3".
             d.signalChannel = 1;
         }),
         "#right"},
        {"third channel", with([](Degradation& d) {
             d.channels = 4;
             d.signalChannel = 2;
         }),
         "#3"},
        {"192,000 Hz", with([](Degradation& d) { d.rate = 192000; }), ""},
        {"8,000 Hz", with([](Degradation& d) { d.rate = 8000; }), ""},
    };
    auto recorded = standardBlockEdges();
    test::TempDir dir;
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        // The name has no extension, so WAV, FLAC and AIFF have to be told apart by what is in the
        // file.
        std::string path = dir.file("block");
        test::renderEdgesToAudio(path, recorded, f.how);
        std::string error;
        auto source = pc::openTapeInput(path + f.suffix, error);
        ASSERT_TRUE(source) << error;
        auto recovered = test::collectEdges(*source);
        EXPECT_TRUE(sameHalfPeriods(recorded, recovered, 1.0, f.how.rate < 11025 ? 30 : 6));
    }
}

// Plays edges into a sink as the deck does, level by level.
void record(pc::TapeSink& sink, const std::vector<uint64_t>& edges) {
    sink.setLevel(0, false); // the first tape command starts the recording
    // The level starts low and flips at each edge, so the first edge rises. The sink is left at
    // its last level: ending the recording, by finish() or by dropping the sink, is up to the
    // caller.
    bool high = false;
    for (uint64_t tick : edges) {
        high = !high;
        sink.setLevel(tick, high);
    }
}

TEST(TapeAudioSink, RecordsEdgesThatReadBackThroughTheComparator) {
    auto recorded = standardBlockEdges();
    test::TempDir dir;
    for (const char* name : {"out.wav", "out.flac", "out.wav#48000", "out.aiff#22050"}) {
        SCOPED_TRACE(name);
        std::string error;
        auto sink = pc::openTapeOutput(dir.file(name), error);
        ASSERT_TRUE(sink) << error;
        EXPECT_FALSE(sink->isLive());
        record(*sink, recorded);
        // Ends the recording a second after the last edge, which leaves the quiet that
        // sameHalfPeriods looks for behind the block.
        sink->finish(recorded.back() + pc::PIT_HZ);
        sink.reset();
        std::string path = dir.file(name);
        // The rate after '#' is an instruction to the sink and not part of the file's name:
        // "out.wav#48000" is read back as "out.wav". Without a '#', find gives npos and substr
        // keeps the whole path.
        path = path.substr(0, path.find('#'));
        auto source = pc::openTapeInput(path, error);
        ASSERT_TRUE(source) << error;
        auto recovered = test::collectEdges(*source);
        EXPECT_TRUE(sameHalfPeriods(recorded, recovered, 1.0, 6));
    }
}

TEST(TapeAudioSink, WritesAModestLevelAtTheChosenRate) {
    test::TempDir dir;
    std::string error;
    auto sink = pc::openTapeOutput(dir.file("level.wav#48000"), error);
    ASSERT_TRUE(sink) << error;
    record(*sink, test::pulseEdgeTicks(std::vector<uint32_t>(2000, test::ROM_PILOT_T)));
    sink->finish(2 * pc::PIT_HZ);
    sink.reset();
    // Zeroed because libsndfile expects a format of 0 when it opens a file for reading and fills
    // in the rest itself.
    SF_INFO info{};
    SNDFILE* file = sf_open(dir.file("level.wav").c_str(), SFM_READ, &info);
    ASSERT_TRUE(file);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The recording runs from tick 0 to 2 * PIT_HZ, two seconds at 48,000 Hz. The length follows
    // the time given to finish(), not the last edge.
    EXPECT_EQ(info.frames, 96000);
    std::vector<float> samples(size_t(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    float peak = 0.0f;
    for (float v : samples) {
        peak = std::max(peak, std::abs(v));
    }
    EXPECT_GT(peak, 0.70f); // -3 dBFS, a little overshoot at the steps
    EXPECT_LT(peak, 0.86f);
}

TEST(TapeAudioSink, AFileCutShortStillReads) {
    // The header follows the data: a recording the program never finished (killed, crashed)
    // reads up to its last write; and dropping a sink finishes the file.
    auto recorded = standardBlockEdges();
    test::TempDir dir;
    for (const char* name : {"cut.wav", "cut.csw"}) {
        SCOPED_TRACE(name);
        std::string error;
        auto sink = pc::openTapeOutput(dir.file(name), error);
        ASSERT_TRUE(sink) << error;
        record(*sink, recorded);
        // The sink is still open and has had neither sync() nor finish(), so this reads what a
        // killed program would leave behind. Part of the recording may still be unwritten, so half
        // of the edges is enough.
        auto whileOpen = pc::openTapeInput(dir.file(name), error);
        ASSERT_TRUE(whileOpen) << error;
        EXPECT_GT(test::collectEdges(*whileOpen).size(), recorded.size() / 2);
        sink.reset();
        auto afterDrop = pc::openTapeInput(dir.file(name), error);
        ASSERT_TRUE(afterDrop) << error;
        auto dbg = test::collectEdges(*afterDrop);
        if (getenv("DBGT")) { for (int i = 0; i < 8; ++i) printf("rec %llu got %llu\n", (unsigned long long)recorded[i], (unsigned long long)dbg[i]); printf("last rec %llu %llu got %llu %llu\n", (unsigned long long)recorded[recorded.size()-2], (unsigned long long)recorded.back(), (unsigned long long)dbg[dbg.size()-2], (unsigned long long)dbg.back()); }
        // The sink was dropped without finish() and so was never told when the last level ends;
        // one edge fewer than recorded is accepted.
        EXPECT_GE(dbg.size(), recorded.size() - 1);
    }
}

TEST(TapeAudioSink, TheRecordingStartsWithTheFirstTapeCommand) {
    // Whatever ran before (start-up, the user reading the screen) adds no silence in front.
    const uint64_t start = 5 * pc::PIT_HZ;
    test::TempDir dir;
    for (const char* name : {"late.wav", "late.csw"}) {
        SCOPED_TRACE(name);
        std::string error;
        auto sink = pc::openTapeOutput(dir.file(name), error);
        ASSERT_TRUE(sink) << error;
        sink->setLevel(start, true);
        for (uint64_t i = 1; i <= 600; ++i) {
            // The call before the loop set the level high, so odd edges fall and even ones rise. A
            // repeated level would be no edge at all.
            sink->setLevel(start + i * 739, i % 2 == 0);
        }
        sink->finish(start + pc::PIT_HZ);
        sink.reset();
        auto source = pc::openTapeInput(dir.file(name), error);
        ASSERT_TRUE(source) << error;
        auto edges = test::collectEdges(*source);
        // Up to ten edges may be lost while the comparator settles, so the position is checked on
        // the last edge, not the first.
        ASSERT_GE(edges.size(), 590u);
        // Times count from the first setLevel: the last edge is expected at 600 * 739 = 443,400
        // ticks, about 0.37 s. Had the five seconds before it been recorded, it would be near 5.4
        // s.
        EXPECT_NEAR(double(edges.back()), 600.0 * 739, 60.0);
        if (std::string(name) == "late.wav") {
            SF_INFO info{};
            SNDFILE* file = sf_open(dir.file(name).c_str(), SFM_READ, &info);
            ASSERT_TRUE(file);
            sf_close(file);
            // One second from the first command to finish(), at 44,100 Hz. With the five seconds
            // in front there would be 264,600 frames.
            EXPECT_EQ(info.frames, 44100);
        }
    }
}

// Files of this process cannot grow past a size while it lives: a write that would cross it
// stores what fits and then fails, as on a file system that fills up.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Crossing the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, the write fails with EFBIG instead, and that is the error the test expects from
        // the sink.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved_;
        // Only the soft limit is lowered. An unprivileged process can raise that again up to the
        // hard limit, but could never undo a lowered hard limit.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back before the signal handler does, so at no moment is the low limit in
        // force while the signal can end the process.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    // A copy would put the saved limit and handler back a second time, at the end of its own life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    struct rlimit saved_ {};
    void (*oldHandler_)(int) = nullptr;
};

TEST(TapeSinks, AFullDiskEndsTheRecordingAsAFileThatReadsAndTellsWhy) {
    auto recorded = standardBlockEdges();
    test::TempDir dir;
    const struct {
        const char* name;
        rlim_t limit;
    } cases[] = {{"full.wav", 40000}, {"full.csw", 3001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto sink = pc::openTapeOutput(dir.file(c.name), error);
        ASSERT_TRUE(sink) << error;
        {
            // The limit holds for the whole process, so it covers only this block: recording, sync
            // and finish. It is lifted before the file is read back.
            FileSizeLimit full(c.limit);
            record(*sink, recorded);
            // sync() comes before the question, so that samples or pulses the sink may still hold
            // have met the limit by then.
            sink->sync(recorded.back() + 1000);
            EXPECT_EQ(sink->failure(), EFBIG);
            // finish() is called on a sink that has already failed and with the limit still in
            // force; it must neither clear the error nor spoil what was stored.
            sink->finish(recorded.back() + pc::PIT_HZ);
        }
        EXPECT_EQ(sink->failure(), EFBIG) << "the failure stays";
        sink.reset();
        struct stat st {};
        ASSERT_EQ(stat(dir.file(c.name).c_str(), &st), 0);
        EXPECT_LE(st.st_size, off_t(c.limit));
        EXPECT_GT(st.st_size, off_t(c.limit) / 2);
        auto source = pc::openTapeInput(dir.file(c.name), error);
        ASSERT_TRUE(source) << error;
        auto played = test::collectEdges(*source);
        ASSERT_GT(played.size(), 100u);
        // Fewer edges than recorded proves that the file was really cut, and it keeps the indexing
        // of recorded by played's positions below within range.
        ASSERT_LT(played.size(), recorded.size());
        if (std::string(c.name) == "full.wav") {
            // The header gives exactly the samples that are there.
            SF_INFO info{};
            SNDFILE* file = sf_open(dir.file(c.name).c_str(), SFM_READ, &info);
            ASSERT_TRUE(file);
            sf_close(file);
            // 44 bytes of header and two for each 16-bit mono sample make up the whole file. A
            // header still giving an older or a planned length would break the sum.
            EXPECT_EQ(44 + 2 * info.frames, st.st_size);
            EXPECT_TRUE(sameHalfPeriods(
                std::vector<uint64_t>(recorded.begin(), recorded.begin() + long(played.size())),
                played, 1.0, 6));
        } else {
            // Every pulse the file holds is one that was recorded.
            for (size_t i = 0; i + 1 < played.size(); ++i) {
                // The file counts in units of 1/3,500,000 s, so a tick is expected back as it
                // looks after the trip to those units and back, not as it was recorded.
                ASSERT_EQ(played[i],
                          pc::unitsToTicks(pc::ticksToUnits(recorded[i], 3500000), 3500000))
                    << "edge " << i;
            }
        }
    }
}

TEST(TapeSinks, AFileThatCannotBeWrittenAtAllFailsAtOnce) {
    // /dev/full takes no byte: not even the header goes in.
    test::TempDir dir;
    for (const char* name : {"full.wav", "full.csw"}) {
        SCOPED_TRACE(name);
        // The link carries the extension that selects the format, while the bytes go to the
        // device.
        ASSERT_EQ(symlink("/dev/full", dir.file(name).c_str()), 0);
        std::string error;
        int hostError = 0;
        auto sink = pc::openTapeOutput(dir.file(name), error, &hostError);
        // Two outcomes are accepted: no sink, with the reason in hostError, or a sink whose
        // failure() reports the error from the start.
        if (!sink) {
            EXPECT_EQ(hostError, ENOSPC) << error;
            continue;
        }
        EXPECT_EQ(sink->failure(), ENOSPC);
        // A failed sink must still take the usual calls, in their usual order, and keep its first
        // error through all of them.
        sink->setLevel(0, true);
        sink->setLevel(1000, false);
        sink->sync(3000);
        sink->finish(5000);
        EXPECT_EQ(sink->failure(), ENOSPC);
    }
}

TEST(TapeCswSink, KeepsEveryPulseToTheNearestTState) {
    auto recorded = standardBlockEdges();
    // Odd lengths too: short, long, and one over the one-byte limit of the coding.
    for (uint64_t extra : {1u, 2u, 3u, 86u, 87u, 88u, 100000u, 3u}) {
        // A tick is about 2.93 T, so 86, 87 and 88 ticks are roughly 252, 255 and 258 T, on both
        // sides of the 255 that fits in one byte. Each length is added to the last edge, so these
        // pulses follow the block directly.
        recorded.push_back(recorded.back() + extra);
    }
    test::TempDir dir;
    std::string error;
    auto sink = pc::openTapeOutput(dir.file("out.csw"), error);
    ASSERT_TRUE(sink) << error;
    record(*sink, recorded);
    sink->finish(recorded.back() + pc::PIT_HZ);
    sink.reset();
    auto source = pc::openTapeInput(dir.file("out.csw"), error);
    ASSERT_TRUE(source) << error;
    auto played = test::collectEdges(*source);
    ASSERT_EQ(played.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i) {
        // The expected time is converted from the edge's own position. Rounding every pulse on its
        // own and adding up would drift over the block, and this comparison would catch it.
        uint64_t exact = pc::unitsToTicks(pc::ticksToUnits(recorded[i], 3500000), 3500000);
        ASSERT_EQ(played[i], exact) << "edge " << i;
        // Taking the smaller from the larger avoids the wrap-around of an unsigned difference,
        // whichever way the rounding went.
        ASSERT_LE(std::max(played[i], recorded[i]) - std::min(played[i], recorded[i]), 1u);
    }
}

TEST(TapeFiles, RefusesWhatItCannotPlayWithOneClearLine) {
    test::TempDir dir;
    auto image = test::makeTapeImage({test::headerBlock("x", 3)}, test::ImageFormat::TZX);
    test::writeFile(dir.file("empty.tap"), {});
    test::writeFile(
        dir.file("half.tzx"),
        std::vector<uint8_t>(image.begin(), image.begin() + ptrdiff_t(image.size() / 2)));
    test::writeFile(dir.file("noblocks.tzx"), {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1a, 1, 20});
    test::writeFile(dir.file("corrupt.tzx"),
                    {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1a, 1, 20, 0x99, 1, 2, 3, 4});
    test::writeFile(dir.file("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
    test::writeFile(dir.file("bad.wav"), {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
    test::writeFile(dir.file("good.tzx"), image);
    test::writeFile(dir.file("short.csw"),
                    {'C', 'o', 'm', 'p', 'r', 'e', 's', 's',  'e', 'd', ' ',  'S',  'q', 'u', 'a',
                     'r', 'e', ' ', 'W', 'a', 'v', 'e', 0x1a, 2,   0,   0x44, 0xac, 0,   0});
    test::writeFile(dir.file("packed.tzx"), {'B', 'Z', 'h', '9', 1, 2, 3});
    test::Degradation stereo;
    stereo.channels = 2;
    test::renderEdgesToAudio(dir.file("stereo.wav"), {100, 1000}, stereo);
    // With two channels counted from 1, "#3" and "#0" lie just outside the range on either side.
    // "good.tzx#1" is a readable tape refused for its suffix alone.
    const char* inputs[] = {"missing.wav", "",          "empty.tap", "half.tzx",     "noblocks.tzx",
                            "corrupt.tzx", "notes.txt", "bad.wav",   "stereo.wav#3", "stereo.wav#0",
                            "good.tzx#1"};
    // Both streams are captured before the first attempt and compared at the very end. GoogleTest
    // reports failures on standard output too, so one in between also turns up in that last
    // comparison.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    for (const char* name : inputs) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(pc::openTapeInput(dir.file(name), error));
        EXPECT_NE(error.find("tape input"), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // In turn: a directory that doesn't exist, an unsupported extension, no extension, a rate for
    // a format that takes none, and a rate that is too low.
    const char* outputs[] = {"no/such/dir/out.wav", "out.mp3", "out", "out.csw#44100",
                             "out.wav#1000"};
    for (const char* name : outputs) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(pc::openTapeOutput(dir.file(name), error));
        EXPECT_NE(error.find("tape output"), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // No sound server to reach: a clear refusal, for the input and the output alike.
    setenv("PULSE_SERVER", "unix:/nonexistent/korvin-test", 1);
    std::string error;
    // Nothing follows the colon, so no device is named; the refusal has to come from the server
    // that can't be reached.
    EXPECT_FALSE(pc::openTapeInput("audio:", error));
    EXPECT_NE(error.find("tape input audio: "), std::string::npos) << error;
    EXPECT_FALSE(pc::openTapeOutput("audio:", error));
    EXPECT_NE(error.find("tape output audio: "), std::string::npos) << error;
    unsetenv("PULSE_SERVER");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // libspectrum printed nothing
}

} // namespace
