// The high-pass takes away what lies below the tape's band (an offset, rumble) and keeps every
// crossing of a square wave where it was.
#include "platform/deck/signal/level/high_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;

TEST(HighPass, KeepsASquareWavesCrossingsAndTakesAwayWhatLiesBelowIt) {
    constexpr uint32_t RATE = 44100;
    // A pilot-like square wave (27 samples a half) on an offset and a 50 Hz rumble as large as
    // itself.
    std::vector<float> in(RATE), out(RATE);
    for (size_t i = 0; i < in.size(); ++i) {
        const float square = (i / 27) % 2 ? 0.25f : -0.25f;
        in[i] = square + 0.3f + 0.25f * float(std::sin(2 * PI * 50.0 * double(i) / RATE));
    }
    pc::HighPass highPass(RATE, 300.0);
    highPass.prime(in[0]);
    // Fed in blocks of any size alike.
    highPass.feed(in.data(), 1000, out.data());
    highPass.feed(in.data() + 1000, in.size() - 1000, out.data() + 1000);
    double offset = 0.0, rumble = 0.0;
    size_t moved = 0;
    for (size_t i = RATE / 10; i < in.size(); ++i) {
        const bool high = (i / 27) % 2;
        // Just after each jump the square wave's own sign, whatever the rumble did.
        if (i % 27 == 1) {
            moved += (out[i] > 0.0f) != high;
        }
        offset += out[i];
        rumble += 2.0 * out[i] * std::sin(2 * PI * 50.0 * double(i) / RATE);
    }
    const double n = double(in.size() - RATE / 10);
    EXPECT_EQ(moved, 0u);
    EXPECT_LT(std::fabs(offset / n), 0.01);
    EXPECT_LT(std::fabs(rumble / n), 0.06); // of 0.25: a sixth of it left
}

} // namespace
