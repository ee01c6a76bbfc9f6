// Under white hiss 3 dB below the signal, the level comparator averages each half (and the half
// mender reads again what the hiss still spoils): no edge of a long block is lost or added.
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

TEST(HissAverage, AveragesOutHissAsLoudAsTheSignal) {
    // A pilot, a sync and 20,000 random bits, with white hiss 3 dB under the signal (its RMS
    // 0.7 of the amplitude): over a 0-bit's half the low-pass leaves enough of it that now and
    // then a half never leaves the band, or the signal crosses back near an edge.
    std::mt19937 random(12);
    std::vector<double> halves(3000, 27.0);
    halves.insert(halves.end(), {8.4, 9.3});
    for (int bit = 0; bit < 20000; ++bit) {
        double half = random() % 2 ? 21.7 : 10.85;
        halves.insert(halves.end(), {half, half});
    }
    auto recorded = edgesAt(3000.5, halves);
    std::vector<float> samples(size_t(recorded.back()) + 3000);
    size_t next = 0;
    float level = -0.25f;
    for (size_t i = 0; i < samples.size(); ++i) {
        while (next < recorded.size() && recorded[next] <= double(i)) {
            level = -level;
            ++next;
        }
        // Box-Muller, from the generator's own bits (the same on every library).
        double u1 = (double(random()) + 1.0) / 4294967296.0, u2 = double(random()) / 4294967296.0;
        double gauss = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
        samples[i] = level + float(0.177 * gauss);
    }
    auto recovered = comparatorEdges(pc::ComparatorKind::Level, samples);
    // Hiss moves every edge a little; what the reader cannot take is an edge lost or one too
    // many. Counted are the recorded edges of the bits with no recovered edge within 8 samples
    // (180 us), and the recovered ones with no recorded edge as near. With the low-pass alone
    // 17 of the 40,000 are, with the mean over each half 5, and once the halves that cannot be
    // are read again none; the reader needs every one of a block's.
    const double tolerance = 8.0;
    auto within = [&](const std::vector<double>& edges, double at) {
        auto near = std::lower_bound(edges.begin(), edges.end(), at - tolerance);
        return near != edges.end() && *near <= at + tolerance;
    };
    const size_t firstBit = 3002;
    unsigned wrong = 0;
    for (size_t i = firstBit; i < recorded.size(); ++i) {
        wrong += within(recovered, recorded[i]) ? 0 : 1;
    }
    for (double e : recovered) {
        if (e > recorded[firstBit] && e < recorded.back()) {
            wrong += within(recorded, e) ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

} // namespace
