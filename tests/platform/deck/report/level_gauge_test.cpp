// The level gauge on square waves of known level: peak, RMS and hiss per window, clipping, a
// dropout's probe, and windows that merge on a long recording.
#include "platform/deck/report/level_gauge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr uint32_t RATE = 44100;

// A square wave of +-amplitude at the pilot's 807 Hz with white hiss, clipped at full scale.
std::vector<float> squareWave(double seconds, double amplitude, double hiss, uint32_t rate = RATE) {
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, hiss);
    std::vector<float> samples(size_t(seconds * rate));
    for (size_t n = 0; n < samples.size(); ++n) {
        double phase = std::fmod(double(n) * 807.0 / rate, 1.0);
        double x = (phase < 0.5 ? amplitude : -amplitude) + noise(random);
        samples[n] = float(std::clamp(x, -1.0, 1.0));
    }
    return samples;
}

pc::report::TakeLevel measure(const std::vector<float>& samples, uint32_t rate = RATE) {
    pc::report::LevelGauge gauge;
    gauge.start(rate);
    // In odd-sized blocks, as a file or a sound card gives them.
    for (size_t at = 0; at < samples.size(); at += 1001) {
        gauge.feed(samples.data() + at, std::min<size_t>(1001, samples.size() - at));
    }
    gauge.finish();
    pc::report::TakeLevel level;
    gauge.fill(level);
    return level;
}

TEST(LevelGauge, MeasuresPeakRmsAndHissPerWindow) {
    auto level = measure(squareWave(1.0, 0.5, 0.01));
    EXPECT_EQ(level.samples, RATE);
    EXPECT_NEAR(level.windowSeconds, 0.05, 0.001);
    ASSERT_EQ(level.windows.size(), 21u); // the last one short
    std::vector<float> hiss;
    for (const auto& w : level.windows) {
        EXPECT_NEAR(w.high, 0.53, 0.03);
        EXPECT_NEAR(w.low, -0.53, 0.03);
        EXPECT_NEAR(w.rms, 0.5, 0.01);
        EXPECT_NEAR(w.hiss, 0.01, 0.007); // a window's hiss is a median of 60 changes
        EXPECT_GT(w.leastSwing, 0.9f);
        EXPECT_EQ(w.clipped, 0u);
        hiss.push_back(w.hiss);
    }
    std::nth_element(hiss.begin(), hiss.begin() + 10, hiss.end());
    EXPECT_NEAR(hiss[10], 0.01, 0.0015); // ...and over the windows, close (the edges add 5 %)
}

TEST(LevelGauge, CountsClippedSamplesAndMarksADropout) {
    auto samples = squareWave(0.5, 1.3, 0.0);
    // 10 ms at 3 % of the level, inside the fourth window.
    for (size_t n = size_t(0.16 * RATE); n < size_t(0.17 * RATE); ++n) {
        samples[n] *= 0.03f;
    }
    auto level = measure(samples);
    ASSERT_GE(level.windows.size(), 10u);
    EXPECT_GT(level.windows[0].clipped, level.windows[0].samples * 99 / 100);
    for (size_t i = 0; i < level.windows.size(); ++i) {
        if (i == 3) {
            EXPECT_LT(level.windows[i].leastSwing, 0.1f);
        } else {
            EXPECT_GT(level.windows[i].leastSwing, 1.9f) << i;
        }
    }
}

TEST(LevelGauge, MergesWindowsOnALongRecordingSoTheirNumberStaysBounded) {
    // At 2 kHz a window is 100 samples; one past the limit makes them merge.
    constexpr uint32_t rate = 2000;
    const size_t windows = pc::report::MAX_WINDOWS + 2;
    std::vector<float> samples(windows * 100, 0.1f);
    samples[50] = 0.9f; // a peak in the first window
    auto level = measure(samples, rate);
    EXPECT_EQ(level.windows.size(), pc::report::MAX_WINDOWS / 2 + 1);
    EXPECT_NEAR(level.windowSeconds, 0.1, 1e-9);
    EXPECT_FLOAT_EQ(level.windows[0].high, 0.9f);
    EXPECT_FLOAT_EQ(level.windows[1].high, 0.1f);
}

} // namespace
