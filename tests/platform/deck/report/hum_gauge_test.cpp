// The hum gauge: a 50 or 60 Hz line under a tape signal is measured at its amplitude, and the
// tape signal alone gives none.
#include "platform/deck/report/hum_gauge.h"
#include "platform/deck/report/level_gauge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr uint32_t RATE = 44100;
constexpr double PI = 3.14159265358979323846;

// Random bits at the ROM's lengths (+-0.5), with a hum of `hum` at humHz.
std::vector<float> tapeWithHum(double seconds, double hum, double humHz) {
    std::mt19937 random(5);
    std::vector<float> samples(size_t(seconds * RATE));
    double edge = 0.0, sign = 0.5;
    int halvesLeft = 0;
    double half = 0.0;
    for (size_t n = 0; n < samples.size(); ++n) {
        double t = double(n) / RATE;
        while (t >= edge) {
            if (halvesLeft == 0) {
                half = (random() & 1) ? 488.6e-6 : 244.3e-6;
                halvesLeft = 2;
            }
            --halvesLeft;
            edge += half;
            sign = -sign;
        }
        samples[n] = float(sign + hum * std::sin(2 * PI * humHz * t));
    }
    return samples;
}

// The hum gauge fed as the collector feeds it: the level gauge's probe means.
pc::report::TakeLevel measure(const std::vector<float>& samples) {
    pc::report::LevelGauge probes;
    probes.start(RATE);
    pc::report::HumGauge gauge;
    gauge.start(probes.probeRateHz());
    std::vector<float> means;
    for (size_t at = 0; at < samples.size(); at += 4096) {
        means.clear();
        probes.feed(samples.data() + at, std::min<size_t>(4096, samples.size() - at), &means);
        gauge.feed(means.data(), means.size());
    }
    gauge.finish();
    pc::report::TakeLevel level;
    gauge.fill(level);
    return level;
}

TEST(HumGauge, MeasuresALineAtItsAmplitude) {
    struct Case {
        double hz;
        double hum;
    } cases[] = {{50, 0.1}, {60, 0.1}, {50, 0.02}};
    for (const auto& c : cases) {
        auto level = measure(tapeWithHum(6.0, c.hum, c.hz));
        double line = c.hz == 50 ? level.hum50 : level.hum60;
        double other = c.hz == 50 ? level.hum60 : level.hum50;
        EXPECT_NEAR(line, c.hum, 0.1 * c.hum) << c.hz << " Hz";
        EXPECT_LT(other, 0.2 * c.hum) << c.hz << " Hz";
        EXPECT_LT(level.humReference, 0.2 * c.hum) << c.hz << " Hz";
    }
}

TEST(HumGauge, FindsNoneInTheTapeSignalAlone) {
    auto level = measure(tapeWithHum(6.0, 0.0, 50));
    EXPECT_LT(level.hum50, 0.003);
    EXPECT_LT(level.hum60, 0.003);
}

} // namespace
