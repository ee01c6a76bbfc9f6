// The output recorded as a CSW file keeps every pulse to the nearest T-state.
#include "platform/deck/open.h"
#include "platform/pc/clock.h"
#include "support/recorded_edges.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using test::record;
using test::standardBlockEdges;

TEST(TapeCswSink, KeepsEveryPulseToTheNearestTState) {
    auto recorded = standardBlockEdges();
    // Odd lengths too: short, long, and one over the one-byte limit of the coding.
    for (uint64_t extra : {1u, 2u, 3u, 86u, 87u, 88u, 100000u, 3u}) {
        recorded.push_back(recorded.back() + extra);
    }
    test::TempDir dir;
    std::string error;
    auto sink = pc::openTapeOutput(dir.file("out.csw"), error);
    ASSERT_TRUE(sink) << error;
    record(*sink, recorded);
    sink->finish(recorded.back() + pc::PIT_HZ);
    sink.reset();
    auto source = pc::openTapeInput(dir.file("out.csw"), error);
    ASSERT_TRUE(source) << error;
    auto played = test::collectEdges(*source);
    ASSERT_EQ(played.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i) {
        uint64_t exact = pc::unitsToTicks(pc::ticksToUnits(recorded[i], 3500000), 3500000);
        ASSERT_EQ(played[i], exact) << "edge " << i;
        ASSERT_LE(std::max(played[i], recorded[i]) - std::min(played[i], recorded[i]), 1u);
    }
}

} // namespace
