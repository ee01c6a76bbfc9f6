// Both comparators on the faults of real cassette playbacks, modelled in small signals: halves
// that droop towards the baseline after each jump (an AC-coupled playback) with a wobble of the
// baseline in the pilot, and samples that cannot be signal.
#include "platform/deck/comparator.h"
#include "platform/deck/sample_guard.h"
#include "platform/deck/slope_comparator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

constexpr uint32_t RATE = 44100;

// Level changes every `halves` samples (fractional), from `start` on.
std::vector<double> edgesAt(double start, const std::vector<double>& halves) {
    std::vector<double> edges{start};
    for (double half : halves) {
        edges.push_back(edges.back() + half);
    }
    return edges;
}

// What a worn cassette deck plays back for those edges: each edge a jump of 1.5 that droops past
// the baseline (towards a tenth of the jump on the far side, time constant tauSamples) before
// the next, plus a baseline dip of `dip` lasting a few periods around sample `dipAt`.
std::vector<float> acCoupledPlayback(const std::vector<double>& edges, size_t length,
                                     double tauSamples, double dip, double dipAt) {
    std::vector<float> samples(length);
    double level = 0.0, target = 0.0;
    size_t next = 0;
    double sign = 1.0;
    for (size_t i = 0; i < length; ++i) {
        while (next < edges.size() && edges[next] <= double(i)) {
            level += 1.5 * sign;
            target = -0.15 * sign;
            sign = -sign;
            ++next;
        }
        level += (target - level) * (1.0 - std::exp(-1.0 / tauSamples));
        double wobble = dip * std::exp(-std::pow((double(i) - dipAt) / 120.0, 2.0));
        samples[i] = float(0.5 * level + wobble);
    }
    return samples;
}

template <class EdgeComparator>
std::vector<double> comparatorEdges(const std::vector<float>& samples) {
    EdgeComparator comparator(RATE);
    std::vector<double> edges;
    // In pieces, as a stream delivers them.
    for (size_t at = 0; at < samples.size(); at += 1000) {
        size_t count = std::min<size_t>(1000, samples.size() - at);
        comparator.feed(samples.data() + at, count, at, [&](double e) { edges.push_back(e); });
    }
    return edges;
}

// Every recorded edge from `first` on has one recovered edge within `tolerance` samples, and no
// recovered edge lies between them.
::testing::AssertionResult sameEdges(const std::vector<double>& recorded,
                                     const std::vector<double>& recovered, size_t first,
                                     double tolerance) {
    size_t j = 0;
    while (j < recovered.size() && recovered[j] < recorded[first] - tolerance) {
        ++j;
    }
    for (size_t i = first; i < recorded.size(); ++i, ++j) {
        if (j == recovered.size() || std::abs(recovered[j] - recorded[i]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "edge " << i << " at " << recorded[i] << " came out at "
                   << (j < recovered.size() ? recovered[j] : -1.0);
        }
    }
    return ::testing::AssertionSuccess();
}

template <class EdgeComparator> class ComparatorTest : public ::testing::Test {
  protected:
    // The baseline wobble each follows, of the jump: the level comparator only as far as its
    // band lets the droop of a half be pushed across; the slope comparator judges each edge by
    // the signal around it.
    static double wobble() { return std::is_same_v<EdgeComparator, pc::Comparator> ? 0.1 : 0.4; }
};
using Comparators = ::testing::Types<pc::Comparator, pc::SlopeComparator>;
TYPED_TEST_SUITE(ComparatorTest, Comparators);

TYPED_TEST(ComparatorTest, FindsTheJumpsOfADroopingPlaybackWhoseBaselineWobbles) {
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
    auto samples = acCoupledPlayback(recorded, size_t(recorded.back()) + 4000, 8.0,
                                     0.75 * TestFixture::wobble(), 9000.0);
    // Within four samples (110 ticks): half the margin between a pilot half and the longest sync
    // half the reader takes.
    EXPECT_TRUE(sameEdges(recorded, comparatorEdges<TypeParam>(samples), 20, 4.0));
}

TYPED_TEST(ComparatorTest, ABadSampleCostsOnlyTheEdgesAroundIt) {
    std::vector<double> halves(2000, 27.0);
    auto recorded = edgesAt(500.25, halves);
    auto samples = acCoupledPlayback(recorded, size_t(recorded.back()) + 2000, 1e9, 0.0, 0.0);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), 1e6f, -1e6f};
    for (size_t k = 0; k < 4; ++k) {
        samples[10000 + 12000 * k] = bad[k];
    }
    auto recovered = comparatorEdges<TypeParam>(samples);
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

} // namespace

namespace {

TEST(SampleGuard, ABlockAtATimeGivesWhatSampleBySampleGives) {
    // A square wave with bad samples, some of them at the ends of blocks (where a sample is held
    // over to the next block before it is judged).
    std::vector<float> in(6000);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = (i / 27) % 2 ? 0.75f : -0.75f;
    }
    for (size_t at : {999u, 1999u, 2999u, 4500u}) {
        in[at] = 1e6f;
    }
    in[2100] = std::numeric_limits<float>::quiet_NaN();
    in[3500] = -std::numeric_limits<float>::infinity();
    pc::SampleGuard single(RATE);
    std::vector<float> expected;
    for (float x : in) {
        float y = 0.0f;
        if (single(x, y)) {
            expected.push_back(y);
        }
    }
    for (size_t blockSize : {1u, 7u, 1000u, 6000u}) {
        SCOPED_TRACE(blockSize);
        pc::SampleGuard guard(RATE);
        std::vector<float> out(in.size());
        size_t given = 0;
        for (size_t at = 0; at < in.size(); at += blockSize) {
            given += guard.block(in.data() + at, std::min(blockSize, in.size() - at),
                                 out.data() + given);
        }
        out.resize(given);
        EXPECT_EQ(out, expected);
        EXPECT_LE(*std::max_element(out.begin(), out.end()), 0.75f);
    }
}

} // namespace
