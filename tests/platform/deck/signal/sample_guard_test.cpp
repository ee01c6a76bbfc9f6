// The guard replaces samples that cannot be signal, the same wherever the blocks end (a sample is
// held over to the next block before it is judged).
#include "platform/deck/signal/sample_guard.h"
#include "platform/deck/signal/signal_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

TEST(SampleGuard, ReplacesWhatCannotBeSignalWhereverTheBlocksEnd) {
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
    // One sample at a time (each judged on its own) is the reference for the larger blocks, whose
    // quiet stretches pass on a faster path.
    std::vector<float> expected;
    for (size_t blockSize : {1u, 7u, 1000u, 6000u}) {
        SCOPED_TRACE(blockSize);
        pc::SampleGuard guard(test::RATE);
        std::vector<float> out(in.size());
        size_t given = 0;
        for (size_t at = 0; at < in.size(); at += blockSize) {
            given +=
                guard.feed(in.data() + at, std::min(blockSize, in.size() - at), out.data() + given);
        }
        out.resize(given);
        if (expected.empty()) {
            expected = out;
        }
        EXPECT_EQ(out, expected);
        EXPECT_EQ(out.size(), in.size() - 1);
        EXPECT_LE(*std::max_element(out.begin(), out.end()), 0.75f);
    }
}

} // namespace
