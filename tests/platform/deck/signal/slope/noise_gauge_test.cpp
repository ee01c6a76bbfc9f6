// The slope comparator's noise gauge finds white hiss's level sample by sample, says which of its
// first levels are guesses, and then follows the hiss where it changes.
#include "platform/deck/signal/signal_fixture.h"
#include "platform/deck/signal/slope/noise_gauge.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr float MEDIAN_CHANGE_OF_RMS = 0.954f; // of white hiss

TEST(NoiseGauge, FindsTheHissAndFollowsIt) {
    pc::NoiseGauge gauge;
    const auto hiss = test::whiteHiss(44100, 0.1f, 9);
    std::vector<float> levels(hiss.size());
    // In blocks of 100: the first 127 levels are guesses, the rest known.
    EXPECT_EQ(gauge.feed(hiss.data(), 100, levels.data()), 100u);
    EXPECT_EQ(gauge.feed(hiss.data() + 100, 100, levels.data() + 100), 27u);
    EXPECT_EQ(gauge.feed(hiss.data() + 200, hiss.size() - 200, levels.data() + 200), 0u);
    EXPECT_NEAR(levels.back(), MEDIAN_CHANGE_OF_RMS * 0.1f, 0.015f);
    // Hiss ten times weaker: followed there within a tenth of a second.
    auto quieter = test::whiteHiss(4410, 0.01f, 10);
    gauge.feed(quieter.data(), quieter.size(), levels.data());
    EXPECT_NEAR(levels[quieter.size() - 1], MEDIAN_CHANGE_OF_RMS * 0.01f, 0.0015f);
}

} // namespace
