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
    float level = 0.0f;
    for (size_t i = 0; i < hiss.size(); ++i) {
        level = gauge.next(hiss[i]);
        // The first 127 levels are guesses, the rest known.
        if (i == 126 || i == 127) {
            EXPECT_EQ(gauge.known(), i == 127);
        }
    }
    EXPECT_NEAR(level, MEDIAN_CHANGE_OF_RMS * 0.1f, 0.015f);
    // Hiss ten times weaker: followed there within a tenth of a second.
    for (float x : test::whiteHiss(4410, 0.01f, 10)) {
        level = gauge.next(x);
    }
    EXPECT_NEAR(level, MEDIAN_CHANGE_OF_RMS * 0.01f, 0.0015f);
}

} // namespace
