// Audio recordings through the comparator give back the edges that were recorded.
#include "platform/deck/open.h"
#include "platform/pc/clock.h"
#include "support/recorded_edges.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using test::Degradation;
using test::LEAD_IN_TICKS;
using test::sameHalfPeriods;
using test::SampleFormat;
using test::standardBlockEdges;

// One way of spoiling the recording, and how far the recovered half-periods may then be off.
struct Case {
    const char* name;
    Degradation how;
    // In PIT ticks of about 0.84 us. A sample lasts about 27 of them at 44,100 Hz and 149 at 8,000
    // Hz, which is why the low rates are allowed more.
    double toleranceTicks;
};

// Starts from the default Degradation, so a table entry names only what it changes. The parameter
// is a plain function pointer: the lambdas passed in cannot capture anything.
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
             // Together the faults are mostly milder than in their own cases (20 dB SNR against
             // 12, 3 % fast against 6 %); only the DC offset is larger, and of the other sign. The
             // tolerance is still the widest in the table.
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
        // Each case writes over the same file, so the source of one case must be done with before
        // the next is rendered; it goes out of scope at the end of the loop body.
        std::string path = dir.file("block.wav");
        test::renderEdgesToAudio(path, recorded, c.how);
        std::string error;
        auto source = pc::openTapeInput(path, error);
        ASSERT_TRUE(source) << error;
        auto recovered = test::collectEdges(*source);
        // The speed is passed on because a tape that runs fast shortens every half-period: at
        // 1.06, 1,000 recorded ticks come back as about 943.
        EXPECT_TRUE(sameHalfPeriods(recorded, recovered, c.how.speed, c.toleranceTicks));
    }
}

TEST(TapeAudio, ABlockAfterAMinuteOfSilenceKeepsItsTiming) {
    // Silence is read a stretch at a time and answered as a level that holds so far; the
    // edges after it come where they were recorded.
    auto recorded = standardBlockEdges();
    // Moving every edge by the same 60 seconds lengthens the silence in front and leaves the
    // half-periods as they were.
    for (uint64_t& tick : recorded) {
        tick += 60 * uint64_t(pc::PIT_HZ);
    }
    test::TempDir dir;
    std::string path = dir.file("late.wav");
    test::renderEdgesToAudio(path, recorded, {});
    std::string error;
    auto source = pc::openTapeInput(path, error);
    ASSERT_TRUE(source) << error;
    // The first edge is more than a minute away, so this span ends before any edge: its end only
    // says how far the level is known, and a caller has to ask again from there.
    pc::TapeSpan first = source->spanAt(0);
    EXPECT_LT(first.until, 5 * uint64_t(pc::PIT_HZ)) << "one query reads a few seconds at most";
    // The same source goes on to give all edges, so the query above must not cost any. The
    // tolerance is that of the clean case: a minute of silence may not add any error.
    EXPECT_TRUE(sameHalfPeriods(recorded, test::collectEdges(*source), 1.0, 3));
}

TEST(TapeAudio, HissInTheGapBetweenBlocksLeavesBothBlocksWhole) {
    // A header and its data a second apart on a hissy tape: the first block ends in silence,
    // the second is found again after the gap.
    std::vector<uint8_t> payload(64, 0x5A);
    auto header = test::headerBlock("gap", 64);
    auto data = test::spectrumBlock(0xFF, payload);
    // The last argument is the pause after a block in milliseconds; it has to agree with the gap
    // added to the second block's start below.
    auto image = test::makeTapeImage({header, data}, test::ImageFormat::TZX, 1000);
    auto first = test::pulseEdgeTicks(test::standardBlockPulses(header));
    uint64_t secondStartT = 0;
    for (uint32_t p : test::standardBlockPulses(header)) {
        secondStartT += p;
    }
    // The data starts where the header's pulses end, plus 3,500,000 T-states, which is one second
    // at 3.5 MHz and so the image's pause of 1,000 ms.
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
        // Both blocks are looked for in the one list of everything recovered, whatever edges the
        // hiss may have left in the gap between them.
        EXPECT_TRUE(sameHalfPeriods(first, recovered, 1.0, 60)) << "the header";
        EXPECT_TRUE(sameHalfPeriods(second, recovered, 1.0, 60)) << "the data";
    }
}

TEST(TapeAudio, RecoversDoubleSpeedRecordings) {
    // This program's own double speed: half-periods of 357 (pilot), 101 (sync), 149 and 298
    // ticks (bits), the sync's down to 85 us.
    std::mt19937 random(9);
    // The pilot, then the two sync halves, then 96 bytes of random bits with two equal halves
    // each. The generator's fixed seed gives the same bits on every run.
    std::vector<uint64_t> runs(1000, 357);
    runs.insert(runs.end(), {101, 101});
    for (int i = 0; i < 96 * 8; ++i) {
        uint64_t half = random() % 2 ? 298 : 149;
        runs.insert(runs.end(), {half, half});
    }
    // Run lengths become edge times by a running sum: 1,000 + 2 + 1,536 runs give 2,539 edges, the
    // first of them at the end of the lead-in.
    std::vector<uint64_t> recorded{LEAD_IN_TICKS};
    for (uint64_t run : runs) {
        recorded.push_back(recorded.back() + run);
    }
    test::TempDir dir;
    // The lowest rate is the hard one: a sample at 22,050 Hz lasts about 54 ticks, so a sync half
    // of 101 ticks is less than two samples long.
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
        // Added to the path only when the file is opened, to choose the channel; the file itself
        // is written without it.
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
             // Channels count from 0 here but from 1 in the suffix: channel 1 is "#right", and
             // channel 2 below is "#3".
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
        // Only the 8,000 Hz case falls under the limit and gets 30 ticks, about a fifth of its
        // sample; the others keep to 6.
        EXPECT_TRUE(sameHalfPeriods(recorded, recovered, 1.0, f.how.rate < 11025 ? 30 : 6));
    }
}

} // namespace
