// Both readings of the signal on the faults of real cassette playbacks, modelled in small
// signals: halves that droop towards the baseline after each jump (an AC-coupled playback) with a
// wobble of the baseline in the pilot, and samples that cannot be signal; and the factory that
// makes them.
#include "platform/deck/signal/comparator.h"
#include "platform/deck/signal/level/level_comparator.h"
#include "platform/deck/signal/signal_fixture.h"
#include "platform/deck/signal/slope/slope_comparator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using test::acCoupledPlayback;
using test::comparatorEdges;
using test::edgesAt;
using test::sameEdges;

class ComparatorTest : public ::testing::TestWithParam<pc::ComparatorKind> {
  protected:
    // The baseline wobble each follows, of the jump: the level comparator only as far as its
    // band lets the droop of a half be pushed across; the slope comparator judges each edge by
    // the signal around it.
    static double wobble() { return GetParam() == pc::ComparatorKind::Level ? 0.1 : 0.4; }
};
INSTANTIATE_TEST_SUITE_P(BothReadings, ComparatorTest,
                         ::testing::Values(pc::ComparatorKind::Level, pc::ComparatorKind::Slope),
                         [](const ::testing::TestParamInfo<pc::ComparatorKind>& param) {
                             return param.param == pc::ComparatorKind::Level ? "level" : "slope";
                         });

TEST_P(ComparatorTest, FindsTheJumpsOfADroopingPlaybackWhoseBaselineWobbles) {
    // A pilot of 27-sample halves, a sync and a few bits: each half droops past the baseline
    // before the next jump (a zero-crossing comparator times every half wrong), and the
    // baseline dips in the middle of the pilot.
    std::vector<double> halves(600, 27.0);
    halves.insert(halves.end(), {8.4, 9.3});
    for (int bit = 0; bit < 40; ++bit) {
        double half = bit % 3 == 0 ? 21.5 : 10.9;
        halves.insert(halves.end(), {half, half});
    }
    auto recorded = edgesAt(2000.5, halves);
    auto samples =
        acCoupledPlayback(recorded, size_t(recorded.back()) + 4000, 8.0, 0.75 * wobble(), 9000.0);
    // Within four samples (110 ticks): half the margin between a pilot half and the longest sync
    // half the reader takes.
    EXPECT_TRUE(sameEdges(recorded, comparatorEdges(GetParam(), samples), 20, 4.0));
}

TEST_P(ComparatorTest, ABadSampleCostsOnlyTheEdgesAroundIt) {
    std::vector<double> halves(2000, 27.0);
    auto recorded = edgesAt(500.25, halves);
    auto samples = acCoupledPlayback(recorded, size_t(recorded.back()) + 2000, 1e9, 0.0, 0.0);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), 1e6f, -1e6f};
    for (size_t k = 0; k < 4; ++k) {
        samples[10000 + 12000 * k] = bad[k];
    }
    auto recovered = comparatorEdges(GetParam(), samples);
    // Every edge comes out in place (the filters delay them all alike, by a sample or two) but
    // for the ones next to a bad sample.
    size_t j = 0;
    unsigned lost = 0;
    for (size_t i = 30; i < recorded.size(); ++i) {
        while (j < recovered.size() && recovered[j] < recorded[i] - 3.0) {
            ++j;
        }
        if (j == recovered.size() || std::abs(recovered[j] - recorded[i]) > 3.0) {
            ++lost;
        }
    }
    EXPECT_LE(lost, 4u * 3u);
    EXPECT_GT(recovered.size(), recorded.size() - 40);
}

// The factory makes the reading asked for, and the chosen one for every input that asks for none.
TEST(ComparatorFactory, MakesTheChosenReading) {
    auto level = pc::makeComparator(pc::ComparatorKind::Level, 44100);
    auto slope = pc::makeComparator(pc::ComparatorKind::Slope, 44100);
    EXPECT_NE(dynamic_cast<pc::LevelComparator*>(level.get()), nullptr);
    EXPECT_NE(dynamic_cast<pc::SlopeComparator*>(slope.get()), nullptr);
    EXPECT_EQ(pc::chosenComparator(), pc::ComparatorKind::Level);
    pc::chooseComparator(pc::ComparatorKind::Slope);
    auto chosen = pc::makeComparator(44100);
    pc::chooseComparator(pc::ComparatorKind::Level);
    EXPECT_NE(dynamic_cast<pc::SlopeComparator*>(chosen.get()), nullptr);
}

} // namespace
