// The level slicer at the lowest sample rate: a sync half above the band for a single sample is
// still a half.
#include "platform/deck/signal/comparator.h"
#include "platform/deck/signal/signal_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using test::comparatorEdges;
using test::edgesAt;
using test::sameEdges;

TEST(LevelSlicer, KeepsASyncHalfOneSampleWideAt8kHz) {
    // At 8,000 Hz the pilot's halves are 5 samples, the sync's 1.5 and 1.7 (one of them may be
    // above the band for a single sample) and a 0-bit's 2.
    std::vector<size_t> halves(400, 5);
    halves.insert(halves.end(), {2, 1});
    for (int bit = 0; bit < 40; ++bit) {
        size_t half = bit % 3 == 0 ? 4 : 2;
        halves.insert(halves.end(), {half, half});
    }
    std::vector<float> samples(200, 0.0f);
    std::vector<double> recorded;
    float level = 0.25f;
    for (size_t half : halves) {
        recorded.push_back(double(samples.size()));
        samples.insert(samples.end(), half, level);
        level = -level;
    }
    samples.insert(samples.end(), 200, 0.0f);
    auto recovered = comparatorEdges(pc::ComparatorKind::Level, samples, 8000);
    const size_t last = 390;
    auto near = std::lower_bound(recovered.begin(), recovered.end(), recorded[last] - 1.0);
    ASSERT_NE(near, recovered.end());
    const double delay = *near - recorded[last];
    for (double& e : recovered) {
        e -= delay;
    }
    EXPECT_TRUE(sameEdges(recorded, recovered, last, 0.5));
}

} // namespace
