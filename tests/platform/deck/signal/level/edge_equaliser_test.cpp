// The edge equaliser leads only a dull signal, and through it the level comparator keeps the short
// halves that a dull playback leaves too small to cross the middle.
#include "platform/deck/signal/level/edge_equaliser.h"
#include "platform/deck/signal/low_pass.h"
#include "platform/deck/signal/signal_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using test::comparatorEdges;
using test::dullPlayback;
using test::edgesAt;
using test::sameEdges;

TEST(EdgeEqualiser, LeadsOnlyADullSignal) {
    // A 27-sample square wave sharp, with hiss as loud as itself, and low-passed at 800 Hz.
    std::vector<double> halves(400, 27.0);
    auto edges = test::edgesAt(0.5, halves);
    const size_t length = size_t(edges.back());
    std::vector<float> sharp(length), hissy(length);
    uint32_t seed = 1;
    for (size_t i = 0; i < length; ++i) {
        sharp[i] = (size_t(double(i) - 0.5) / 27) % 2 ? -0.25f : 0.25f;
        seed = seed * 1664525u + 1013904223u;
        hissy[i] = sharp[i] + 0.25f * (float(seed >> 8) / float(1u << 24) - 0.5f) * 3.4f;
    }
    struct Case {
        const char* name;
        std::vector<float> samples;
        float leastLead, mostLead;
    } cases[] = {{"sharp", sharp, 0.0f, 0.0f},
                 {"hissy", hissy, 0.0f, 0.0f},
                 {"dull", test::dullPlayback(edges, length, 800), 5.0f, 13.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fed as the slicer feeds it: the level comparator's low-pass before it, groups of 8.
        pc::LowPass lowPass(test::RATE, pc::LowPass::LEVEL);
        pc::EdgeEqualiser equaliser(test::RATE, 8);
        std::vector<float> low(length);
        lowPass.prime(c.samples[0]);
        lowPass.feed(c.samples.data(), length, low.data());
        equaliser.prime(low[0]);
        for (size_t i = 0; i + 8 <= length; i += 8) {
            for (size_t k = i; k < i + 8; ++k) {
                equaliser.feed(low[k]);
            }
            equaliser.endGroup();
        }
        EXPECT_GE(equaliser.leadSamples(), c.leastLead);
        EXPECT_LE(equaliser.leadSamples(), c.mostLead);
    }
}

TEST(EdgeEqualiser, KeepsTheShortHalvesOfADullPlayback) {
    // A pilot, a sync, then bytes whose 1-bits are followed by 0-bits, low-passed at 800 Hz: the
    // first 0-bit after a 1-bit is left so small that it never crosses the middle, unless the
    // edges' steepness is put back.
    std::vector<double> halves(2000, 27.0);
    halves.insert(halves.end(), {8.4, 9.3});
    for (int bit = 0; bit < 400; ++bit) {
        double half = (bit % 5 == 0 || bit % 7 == 0) ? 21.7 : 10.85;
        halves.insert(halves.end(), {half, half});
    }
    auto recorded = edgesAt(3000.5, halves);
    auto recovered = comparatorEdges(pc::ComparatorKind::Level,
                                     dullPlayback(recorded, size_t(recorded.back()) + 3000, 800));
    // The low-pass delays every edge alike; measured at the pilot's end, taken off them all.
    ASSERT_GT(recovered.size(), 1990u);
    const size_t last = 1990;
    auto near = std::lower_bound(recovered.begin(), recovered.end(), recorded[last]);
    ASSERT_NE(near, recovered.end());
    const double delay = *near - recorded[last];
    EXPECT_LT(delay, 15.0);
    for (double& e : recovered) {
        e -= delay;
    }
    EXPECT_TRUE(sameEdges(recorded, recovered, last, 4.0));
}

} // namespace
