// The envelope finds the middle of a signal on an offset within 50 ms, sets the band from its
// swing (or from the hiss, where that is wider), and holds the band up through a gap.
#include "platform/deck/signal/level/envelope.h"
#include "platform/deck/signal/signal_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t RATE = 44100;

// Feeds the samples as the slicer does: groups of 8.
void feed(pc::Envelope& envelope, const std::vector<float>& samples, float noise) {
    for (size_t i = 0; i + 8 <= samples.size(); i += 8) {
        for (size_t k = i; k < i + 8; ++k) {
            envelope.feed(samples[k]);
        }
        envelope.endGroup(samples[i + 7], noise, false);
    }
}

TEST(Envelope, FindsTheMiddleAndHoldsTheBandThroughAGap) {
    // A pilot of +-0.25 on an offset of 0.5.
    const auto edges = test::edgesAt(0.5, std::vector<double>(size_t(0.05 * RATE / 27), 27.0));
    const auto pilot = test::squareWave(edges, size_t(edges.back()), 0.25f, 0.5f);
    pc::Envelope envelope(RATE, 8);
    envelope.prime(pilot[0], 0.0f, false);
    feed(envelope, pilot, 0.0f);
    EXPECT_NEAR(envelope.middle(), 0.5f, 0.02f);
    EXPECT_NEAR(envelope.heldSwing(), 0.25f, 0.02f);
    EXPECT_NEAR(envelope.band(), 0.1f * envelope.heldSwing(), 0.001f); // a tenth of the swing
    // Heavy hiss widens it.
    pc::Envelope hissy = envelope;
    feed(hissy, std::vector<float>(64, 0.5f), 0.1f);
    EXPECT_NEAR(hissy.band(), 0.6f * 0.1f, 0.001f);
    // A second of silence at the offset: the band stays up, so that nothing there switches.
    feed(envelope, std::vector<float>(RATE, 0.5f), 0.0f);
    EXPECT_NEAR(envelope.middle(), 0.5f, 0.001f);
    EXPECT_GT(envelope.band(), 0.6f * 0.1f * 0.25f);
}

} // namespace
