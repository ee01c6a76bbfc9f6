// The low-pass, as either comparator sets it, keeps every half-period's length at every sample
// rate (it delays all edges alike) and cuts the hiss above the tape's band.
#include "platform/deck/signal/low_pass.h"
#include "platform/deck/signal/signal_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Standard halves (a pilot's, a sync's, a 0-bit's and a 1-bit's, in seconds) at `rate`.
std::vector<double> tapeHalves(uint32_t rate) {
    std::vector<double> halves;
    for (int i = 0; i < 40; ++i) {
        for (double seconds : {0.000619, 0.000619, 0.000244, 0.000244, 0.000489, 0.000489}) {
            halves.push_back(seconds * rate);
        }
    }
    return halves;
}

double rms(const std::vector<float>& samples) {
    double sum = 0.0;
    for (float x : samples) {
        sum += double(x) * double(x);
    }
    return std::sqrt(sum / double(samples.size()));
}

TEST(LowPass, KeepsTheHalvesAndCutsTheHissAboveTheTapesBand) {
    for (const auto& setting : {pc::LowPass::LEVEL, pc::LowPass::SLOPE}) {
        for (uint32_t rate : {8000u, 22050u, 44100u, 96000u}) {
            SCOPED_TRACE(rate);
            SCOPED_TRACE(setting.cutoffHz);
            const auto edges = test::edgesAt(0.3 * rate + 0.37, tapeHalves(rate));
            auto samples = test::squareWave(edges, size_t(edges.back()) + rate / 10);
            pc::LowPass lowPass(rate, setting);
            lowPass.prime(samples[0]);
            lowPass.feed(samples.data(), samples.size(), samples.data());
            const auto found = test::crossings(samples);
            ASSERT_EQ(found.size(), edges.size());
            for (size_t i = 1; i < edges.size(); ++i) {
                // Within 20 us: a tick or two of the reader's, far inside its margins.
                ASSERT_NEAR(found[i] - found[i - 1], edges[i] - edges[i - 1], 0.00002 * rate)
                    << "half " << i;
            }
            if (rate >= 44100) {
                auto hiss = test::whiteHiss(rate, 0.1f, 3);
                const double before = rms(hiss);
                lowPass.feed(hiss.data(), hiss.size(), hiss.data());
                EXPECT_LT(rms(hiss), 0.6 * before);
            }
        }
    }
}

} // namespace
