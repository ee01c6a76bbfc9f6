// The level comparator's hiss gauge takes white hiss's level, hardly sees a clean tape signal, and
// lets one odd block move its level only halfway.
#include "platform/deck/signal/hiss_gauge.h"
#include "platform/deck/signal/signal_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The median change from one sample to the next of white hiss of RMS level r is 0.954 r.
constexpr float MEDIAN_CHANGE_OF_RMS = 0.954f;

TEST(HissGauge, TakesTheHissAndHardlyTheSignal) {
    pc::HissGauge gauge;
    EXPECT_FALSE(gauge.measured());
    // A block too short for a median gives none.
    const auto hiss = test::whiteHiss(8192, 0.1f, 5);
    gauge.feed(hiss.data(), 100);
    EXPECT_FALSE(gauge.measured());
    gauge.feed(hiss.data(), hiss.size());
    ASSERT_TRUE(gauge.measured());
    EXPECT_NEAR(gauge.level(), MEDIAN_CHANGE_OF_RMS * 0.1f, 0.01f);
    // A pilot and bits with the same hiss over them: the signal's edges are too few to move it.
    std::vector<double> halves(200, 27.0);
    halves.insert(halves.end(), 200, 10.85);
    const auto edges = test::edgesAt(100.5, halves);
    auto tape = test::squareWave(edges, 8192);
    for (size_t i = 0; i < tape.size(); ++i) {
        tape[i] += hiss[i];
    }
    pc::HissGauge onTape;
    onTape.feed(tape.data(), tape.size());
    EXPECT_NEAR(onTape.level(), gauge.level(), 0.15f * gauge.level());
    // A silent block after the hiss halves the level: one odd block moves it only so far.
    const std::vector<float> silence(8192, 0.0f);
    const float before = gauge.level();
    gauge.feed(silence.data(), silence.size());
    EXPECT_FLOAT_EQ(gauge.level(), 0.5f * before);
}

} // namespace
