/*
 * Produces a repeatable block of tape edges, plays edges into a sink and judges the edges that
 * come back. The comparison first lines up both lists by time, then checks the count, the silence
 * and each half-period.
 */
#include "support/recorded_edges.h"

#include "platform/pc/clock.h"
#include "support/tape_signals.h"

#include <cmath>
#include <random>

namespace test {

static_assert(LEAD_IN_TICKS == pc::PIT_HZ / 5);

std::vector<uint64_t> standardBlockEdges() {
    // The fixed seed gives the same payload on every run.
    std::mt19937 random(3);
    std::vector<uint8_t> payload(96);
    for (auto& b : payload) {
        b = uint8_t(random());
    }
    auto pulses = standardBlockPulses(spectrumBlock(0xFF, payload));
    // The lead-in is converted from ticks to T-states at 3.5 MHz: 238636 ticks become 699998.
    return pulseEdgeTicks(pulses, LEAD_IN_TICKS * 3500000 / pc::PIT_HZ);
}

constexpr size_t SETTLE_EDGES = 20;

::testing::AssertionResult sameHalfPeriods(std::vector<uint64_t> recorded,
                                           const std::vector<uint64_t>& recovered, double speed,
                                           double toleranceTicks) {
    // The list must hold more than SETTLE_EDGES edges, as the first one left is read next.
    recorded.erase(recorded.begin(), recorded.begin() + SETTLE_EDGES);
    // The recovered edge matching the first recorded one (the filters delay it a little).
    double first = double(recorded[0]) / speed;
    size_t start = 0;
    // An edge recorded at 25000 and played at speed 1.25 is expected at 20000, and one from 19800
    // to 20200 is accepted.
    while (start < recovered.size() && double(recovered[start]) < first - 200.0) {
        ++start;
    }
    if (start == recovered.size() || std::abs(double(recovered[start]) - first) > 200.0) {
        return ::testing::AssertionFailure() << "no edge near the first recorded one";
    }
    size_t halves = recorded.size() - 1;
    double last = double(recorded.back()) / speed;
    size_t end = start;
    while (end < recovered.size() && double(recovered[end]) < last + 200.0) {
        ++end;
    }
    // Equal counts also keep the indexes of the half-period loop inside recovered.
    if (end - start != recorded.size()) {
        return ::testing::AssertionFailure()
               << end - start << " edges recovered for " << recorded.size() << " recorded";
    }
    // After the last bit the reader must see silence: no two edges within its time-out.
    if (end + 1 < recovered.size() && double(recovered[end + 1]) < last + 2145.0) {
        // One extra edge at end is tolerated; it takes a second one, less than 2145 ticks after
        // the expected last edge, to get here.
        return ::testing::AssertionFailure() << "the silence after the block has edges";
    }
    double worst = 0.0;
    size_t worstAt = 0;
    for (size_t i = 0; i < halves; ++i) {
        double want = double(recorded[i + 1] - recorded[i]) / speed;
        // Taking differences cancels a constant delay, so only changes in spacing count.
        double got = double(recovered[start + i + 1] - recovered[start + i]);
        if (std::abs(got - want) > worst) {
            worst = std::abs(got - want);
            worstAt = i;
        }
    }
    if (worst > toleranceTicks) {
        return ::testing::AssertionFailure()
               << "half-period " << worstAt << " is off by " << worst << " ticks";
    }
    return ::testing::AssertionSuccess() << "worst " << worst;
}

void record(pc::TapeSink& sink, const std::vector<uint64_t>& edges) {
    sink.setLevel(0, false); // the first tape command starts the recording
    bool high = false;
    for (uint64_t tick : edges) {
        // The level starts low, so the first edge goes high and each later one flips it.
        high = !high;
        sink.setLevel(tick, high);
    }
}

} // namespace test
