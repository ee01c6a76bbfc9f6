// The output recorded as an audio file: the edges read back through the comparator, at a modest
// level, at the rate asked for, from the first tape command on, and readable however it ends.
#include "platform/deck/open.h"
#include "platform/pc/clock.h"
#include "support/recorded_edges.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>

namespace {

using test::record;
using test::sameHalfPeriods;
using test::standardBlockEdges;

// A round trip: the sink renders the block's level changes as sound, the tape input turns that
// sound back into edges, and the two lists are compared by their half-periods rather than by
// absolute times.
TEST(TapeAudioSink, RecordsEdgesThatReadBackThroughTheComparator) {
    auto recorded = standardBlockEdges();
    test::TempDir dir;
    // What follows the # is the sample rate and no part of the file's name, so it is cut off again
    // before the file is opened for reading.
    for (const char* name : {"out.wav", "out.flac", "out.wav#48000", "out.aiff#22050"}) {
        SCOPED_TRACE(name);
        std::string error;
        auto sink = pc::openTapeOutput(dir.file(name), error);
        ASSERT_TRUE(sink) << error;
        EXPECT_FALSE(sink->isLive());
        record(*sink, recorded);
        sink->finish(recorded.back() + pc::PIT_HZ);
        // The sink goes before the file is read, so that nothing of the recording is still held
        // back in it.
        sink.reset();
        std::string path = dir.file(name);
        path = path.substr(0, path.find('#'));
        auto source = pc::openTapeInput(path, error);
        ASSERT_TRUE(source) << error;
        auto recovered = test::collectEdges(*source);
        // The 6 ticks allowed are well under one sample: at 44,100 Hz a sample lasts about 27 PIT
        // ticks, at 22,050 Hz about 54. An edge therefore has to survive with its place between
        // two samples, not just rounded to the nearest one.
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
    // libsndfile wants the format field zero when it opens a file for reading, hence the empty
    // braces.
    SF_INFO info{};
    SNDFILE* file = sf_open(dir.file("level.wav").c_str(), SFM_READ, &info);
    ASSERT_TRUE(file);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Finished at two seconds: 2 x 48,000 = 96,000 frames.
    EXPECT_EQ(info.frames, 96000);
    std::vector<float> samples(size_t(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    float peak = 0.0f;
    for (float v : samples) {
        peak = std::max(peak, std::abs(v));
    }
    // -3 dBFS is 10^(-3/20) = 0.708 of full scale, so the lower bound lies just under the steady
    // level and the upper one leaves about a fifth more for the overshoot.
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
        auto whileOpen = pc::openTapeInput(dir.file(name), error);
        ASSERT_TRUE(whileOpen) << error;
        // The sink is still open and finish() has not been called, so the tail may be missing;
        // half of the edges is enough here.
        EXPECT_GT(test::collectEdges(*whileOpen).size(), recorded.size() / 2);
        sink.reset();
        auto afterDrop = pc::openTapeInput(dir.file(name), error);
        ASSERT_TRUE(afterDrop) << error;
        auto dbg = test::collectEdges(*afterDrop);
        if (getenv("DBGT")) {
            for (int i = 0; i < 8; ++i)
                printf("rec %llu got %llu\n", (unsigned long long)recorded[i],
                       (unsigned long long)dbg[i]);
            printf("last rec %llu %llu got %llu %llu\n",
                   (unsigned long long)recorded[recorded.size() - 2],
                   (unsigned long long)recorded.back(), (unsigned long long)dbg[dbg.size() - 2],
                   (unsigned long long)dbg.back());
        }
        // No finish() said how long the last level lasts, so one edge fewer than recorded still
        // passes.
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
        // This first call sets time zero of the recording. It sets the level high and the loop
        // starts with low, so every call in the loop is a real change.
        sink->setLevel(start, true);
        for (uint64_t i = 1; i <= 600; ++i) {
            sink->setLevel(start + i * 739, i % 2 == 0);
        }
        sink->finish(start + pc::PIT_HZ);
        sink.reset();
        auto source = pc::openTapeInput(dir.file(name), error);
        ASSERT_TRUE(source) << error;
        auto edges = test::collectEdges(*source);
        ASSERT_GE(edges.size(), 590u);
        // Counted from the first command, the last change is at 600 x 739 = 443,400 ticks; with
        // the time before it kept, it would come five seconds later.
        EXPECT_NEAR(double(edges.back()), 600.0 * 739, 60.0);
        if (std::string(name) == "late.wav") {
            SF_INFO info{};
            SNDFILE* file = sf_open(dir.file(name).c_str(), SFM_READ, &info);
            ASSERT_TRUE(file);
            sf_close(file);
            // The finish is one second after the first command, which makes 44,100 frames at the
            // default rate. The five seconds before it would have made 264,600.
            EXPECT_EQ(info.frames, 44100);
        }
    }
}

} // namespace
