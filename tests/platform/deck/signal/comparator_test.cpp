// Both comparators on the faults of real cassette playbacks, modelled in small signals: halves
// that droop towards the baseline after each jump (an AC-coupled playback) with a wobble of the
// baseline in the pilot, a dull playback, and samples that cannot be signal.
#include "platform/deck/signal/level/level_comparator.h"
#include "platform/deck/signal/level/edge_equaliser.h"
#include "platform/deck/signal/sample_guard.h"
#include "platform/deck/signal/slope/slope_comparator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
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

// A square wave of +-0.25 changing at those edges, through a two-pole low-pass at cutoffHz (a
// Butterworth, as a worn head or a tone control turned down leaves the tape signal).
std::vector<float> dullPlayback(const std::vector<double>& edges, size_t length, double cutoffHz) {
    const double w = 2.0 * 3.14159265358979323846 * cutoffHz / RATE;
    const double alpha = std::sin(w) / std::sqrt(2.0), cosw = std::cos(w), a0 = 1.0 + alpha;
    const double b0 = (1.0 - cosw) / 2.0 / a0, b1 = (1.0 - cosw) / a0, a1 = -2.0 * cosw / a0,
                 a2 = (1.0 - alpha) / a0;
    std::vector<float> samples(length);
    double x1 = -0.25, x2 = -0.25, y1 = -0.25, y2 = -0.25, sign = -1.0;
    size_t next = 0;
    for (size_t i = 0; i < length; ++i) {
        while (next < edges.size() && edges[next] <= double(i)) {
            sign = -sign;
            ++next;
        }
        const double x = 0.25 * sign;
        const double y = b0 * x + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        samples[i] = float(y);
    }
    return samples;
}

template <class EdgeComparator>
std::vector<double> comparatorEdges(const std::vector<float>& samples, uint32_t rate = RATE) {
    EdgeComparator comparator(rate);
    std::vector<double> edges;
    // In pieces, as a stream delivers them.
    for (size_t at = 0; at < samples.size(); at += 1000) {
        size_t count = std::min<size_t>(1000, samples.size() - at);
        comparator.feed(samples.data() + at, count, at, edges);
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
    static double wobble() { return std::is_same_v<EdgeComparator, pc::LevelComparator> ? 0.1 : 0.4; }
};
using Comparators = ::testing::Types<pc::LevelComparator, pc::SlopeComparator>;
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

TEST(Comparator, KeepsTheShortHalvesOfADullPlayback) {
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
    auto recovered = comparatorEdges<pc::LevelComparator>(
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

TEST(Comparator, KeepsASyncHalfOneSampleWideAt8kHz) {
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
    auto recovered = comparatorEdges<pc::LevelComparator>(samples, 8000);
    const size_t last = 390;
    auto near = std::lower_bound(recovered.begin(), recovered.end(), recorded[last] - 1.0);
    ASSERT_NE(near, recovered.end());
    const double delay = *near - recorded[last];
    for (double& e : recovered) {
        e -= delay;
    }
    EXPECT_TRUE(sameEdges(recorded, recovered, last, 0.5));
}

TEST(Comparator, AveragesOutHissAsLoudAsTheSignal) {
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
    auto recovered = comparatorEdges<pc::LevelComparator>(samples);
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

TEST(EdgeEqualiser, LeadsOnlyADullSignal) {
    // A 27-sample square wave sharp, with hiss as loud as itself, and low-passed at 800 Hz.
    std::vector<double> halves(400, 27.0);
    auto edges = edgesAt(0.5, halves);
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
                 {"dull", dullPlayback(edges, length, 800), 5.0f, 13.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fed as the comparator feeds it: groups of 8 samples, after its two-pole 6 kHz low-pass.
        pc::EdgeEqualiser equaliser(RATE, 8);
        const float k = float(1.0 - std::exp(-2.0 * 3.14159265358979323846 * 6000.0 / RATE));
        float s1 = 0.0f, s2 = 0.0f, previous = 0.0f;
        for (size_t at = 0; at + 8 <= length; at += 8) {
            float high = -1.0f, low = 1.0f, steepest = 0.0f;
            for (size_t i = at; i < at + 8; ++i) {
                s1 += (c.samples[i] - s1) * k;
                s2 += (s1 - s2) * k;
                high = std::max(high, s2);
                low = std::min(low, s2);
                steepest = std::max(steepest, std::abs(s2 - previous));
                previous = s2;
            }
            equaliser.group(high, low, steepest);
        }
        EXPECT_GE(equaliser.leadSamples(), c.leastLead);
        EXPECT_LE(equaliser.leadSamples(), c.mostLead);
    }
}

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
