// The step finder (its noise gauge and low-pass in front) makes no edges of the hiss before a
// block, and every edge of the block within a sample of its jump.
#include "platform/deck/signal/signal_fixture.h"
#include "platform/deck/signal/slope/step_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr uint32_t RATE = 44100;

TEST(StepFinder, FindsTheBlocksEdgesAndNoneOfTheHissBeforeIt) {
    // Half a second of hiss, then a pilot and bits with the same hiss over them.
    std::vector<double> halves(800, 27.0);
    for (int bit = 0; bit < 200; ++bit) {
        const double half = bit % 3 == 0 ? 21.7 : 10.85;
        halves.insert(halves.end(), {half, half});
    }
    const auto recorded = test::edgesAt(0.5 * RATE + 0.3, halves);
    auto samples = test::squareWave(recorded, size_t(recorded.back()) + 2000);
    const auto hiss = test::whiteHiss(samples.size(), 0.01f, 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = (double(i) < recorded.front() ? 0.0f : samples[i]) + hiss[i];
    }
    pc::StepFinder finder(RATE);
    finder.prime(samples[0]);
    std::vector<double> found;
    finder.feed(samples.data(), samples.size(), 0, found);
    ASSERT_FALSE(found.empty());
    EXPECT_GT(found.front(), recorded.front() - 2.0) << "an edge in the hiss";
    // Past the first few, every edge in place (the filter delays them all by about a sample).
    ASSERT_GE(found.size(), recorded.size() - 8);
    const size_t skipped = recorded.size() - found.size();
    for (size_t i = 8; i < found.size(); ++i) {
        ASSERT_NEAR(found[i] - recorded[i + skipped], 1.0, 1.0) << "edge " << i;
    }
}

} // namespace
