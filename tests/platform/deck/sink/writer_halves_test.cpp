// The deck knows the writer's timing and the reader's time-out as the tape part has them: the
// image sink recognises the writer's blocks by them, and the tape log and the sink end a block at
// the reader's time-out.
#include "platform/deck/signal/block_framer.h"
#include "platform/deck/sink/writer_halves.h"
#include "tape/timing.h"

#include <gtest/gtest.h>

namespace {

TEST(WriterHalves, AreTheTapePartsOwn) {
    const struct {
        const pc::WriterHalves& deck;
        const TapeTiming& tape;
    } speeds[] = {{pc::NORMAL_HALVES, NORMAL_TIMING}, {pc::TURBO_HALVES, TURBO_TIMING}};
    for (const auto& s : speeds) {
        EXPECT_EQ(s.deck.pilot, s.tape.PILOT_HALF);
        EXPECT_EQ(s.deck.sync, s.tape.SYNC_HALF);
        EXPECT_EQ(s.deck.zero, s.tape.ZERO_HALF);
        EXPECT_EQ(s.deck.one, s.tape.ONE_HALF);
    }
    EXPECT_EQ(pc::BLOCK_GAP_TICKS, EDGE_TIMEOUT);
}

} // namespace
