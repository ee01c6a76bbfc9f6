// The advice on synthetic tapes with one known fault each: the figure out of its range gives its
// sentence, and a clean tape gives none.
#include "platform/deck/report/advice.h"
#include "platform/deck/report/collector.h"
#include "report_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using pc::report::Topic;

// One row of the table: the tape to play, the exact topics its advice must raise and a fragment
// its sentences must contain.
struct Case {
    const char* name;
    test::SyntheticTape tape;
    std::set<Topic> topics;
    const char* words; // in the advice
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is shown by its
// name instead of a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Starts from the default tape, so a case differs from it only in the fields its lambda sets. The
// lambdas capture nothing, which is what lets them convert to a plain function pointer.
test::SyntheticTape with(void (*change)(test::SyntheticTape&)) {
    test::SyntheticTape tape;
    change(tape);
    return tape;
}

class AdviceOnAFault : public testing::TestWithParam<Case> {};

TEST_P(AdviceOnAFault, SaysWhatToChange) {
    const Case& c = GetParam();
    pc::report::Collector collector;
    collector.addReading("level");
    test::playTape(collector, test::headerAndData(), c.tape);
    auto figures = pc::report::measure(collector.report());
    auto advice = pc::report::advise(collector.report(), figures);
    std::set<Topic> topics;
    std::string text;
    for (const auto& a : advice) {
        topics.insert(a.topic);
        text += a.text + "\n";
    }
    // The sets are compared whole, so a topic raised without cause fails the case just as a
    // missing one does. Two pieces of advice on one topic count once.
    EXPECT_EQ(topics, c.topics) << text;
    EXPECT_NE(text.find(c.words), std::string::npos) << text;
}

// Some fragments stop at a decimal point, which leaves the decimals free. Speed is told as a rate,
// not a length: at 0.94 a pilot half of 619.4 us lasts about 659 us, 6.4 % longer, yet the
// sentence says 6.0 %. The names become parts of test names, so they must differ and hold just
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, AdviceOnAFault,
    testing::Values(
        Case{"clean", {}, {}, ""},
        Case{"clipped", with([](auto& s) { s.amplitude = 1.6; }), {Topic::Clipping},
             "Turn the volume down"},
        Case{"quiet", with([](auto& s) { s.amplitude = 0.01; s.hiss = 0.0002; }),
             {Topic::LowLevel}, "Turn the volume up: the blocks peak at -39."},
        Case{"hissy", with([](auto& s) { s.hiss = 0.15; }), {Topic::Hiss}, "only 9."},
        Case{"hum50", with([](auto& s) { s.humAmplitude = 0.1; }), {Topic::Hum},
             "mains hum at 50 Hz, 14."},
        Case{"hum60", with([](auto& s) { s.humAmplitude = 0.1; s.humHz = 60; }), {Topic::Hum},
             "at 60 Hz"},
        Case{"slow", with([](auto& s) { s.speed = 0.94; }), {Topic::Speed},
             "6.0 % too slow (pilot halves of 659.0 us"},
        Case{"fast", with([](auto& s) { s.speed = 1.05; }), {Topic::Speed}, "5.0 % too fast"},
        Case{"azimuth", with([](auto& s) { s.zeroJitterUs = 40; s.oneJitterUs = 5; }),
             {Topic::Azimuth}, "The short halves (0 bits) spread 23."},
        Case{"inverted", with([](auto& s) { s.inverted = true; }), {Topic::Polarity},
             "2 of 2 blocks' syncs start on a high half"},
        Case{"dropout", with([](auto& s) { s.dropoutAt = 8.0; }), {Topic::Dropouts},
             "drops out 1 time inside blocks"},
        Case{"image", with([](auto& s) { s.samples = false; s.speed = 0.9; }), {Topic::Speed},
             "10.0 % too slow"}),
    [](const auto& named) { return std::string(named.param.name); });

TEST(Advice, FailedBlocksPointToTheOtherComparator) {
    auto blocks = test::headerAndData();
    blocks[1][5] ^= 0x10; // the data block's check byte no longer holds
    for (const char* reading : {"level", "slope"}) {
        pc::report::Collector collector;
        collector.addReading(reading);
        test::playTape(collector, blocks);
        auto advice = pc::report::advise(collector.report(), pc::report::measure(collector.report()));
        // Asserted, not expected, because advice[0] is read next. The count also shows that a
        // flipped bit, which changes no figure out of range, brings no second sentence.
        ASSERT_EQ(advice.size(), 1u);
        EXPECT_EQ(advice[0].text,
                  std::string(reading) == "level"
                      ? "1 of 2 blocks failed: read the recording again with --slope, the slope "
                        "comparator, which reads some recordings the other does not."
                      : "1 of 2 blocks failed: read the recording again without --slope, the "
                        "level comparator, which reads some recordings the other does not.");
    }
}

TEST(Advice, SaysWhichReadingGaveTheBlocks) {
    pc::report::Collector collector;
    collector.addReading("level");
    collector.addReading("slope");
    uint64_t at = 10000;
    for (int reading : {0, 1, 1}) {
        collector.beginBlock(at);
        // 300 pilot halves of 739 ticks, 619.4 us each, are at the right speed, so no speed advice
        // joins the one expected below.
        for (int i = 0; i < 300; ++i, at += 739) {
            collector.half(at, at + 739, i % 2 == 0, pc::report::HalfRole::Pilot);
        }
        pc::report::BlockSummary framed;
        framed.length = 2;
        // The one block of reading 0 fails and both of reading 1 hold, which gives the "1 (0
        // good)" and "2 (2 good)" below.
        framed.checkGood = reading == 1;
        framed.reading = reading;
        collector.endBlock(framed);
        at += 100000;
    }
    collector.finish();
    auto advice = pc::report::advise(collector.report(), pc::report::measure(collector.report()));
    ASSERT_EQ(advice.size(), 1u);
    EXPECT_EQ(advice[0].text, "The blocks came from more than one reading: the level reading "
                              "gave 1 (0 good), the slope reading gave 2 (2 good).");
}

} // namespace
