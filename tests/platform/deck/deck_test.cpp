// The port bus's inline paths: a device attached in place of the PIT is still the one asked, the
// tape status follows its source through motor stops and source changes, and an input that can
// never change again holds a tape read to real time.
#include "platform/deck/deck.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/pit.h"
#include "platform/pc/ports.h"
#include "support/pc_test.h"
#include "support/tape_signals.h"

#include <memory>

namespace {

class TapeBusTest : public test::PcTest {
  protected:
    static bool inputHigh() { return (pc::inPort(0x379) & 0x08) != 0; }
};

TEST_F(TapeBusTest, ADeviceInPlaceOfTheTimerIsAskedAndEveryAccessTakesATick) {
    static int reads = 0;
    static int writes = 0;
    pc::attachPort(0x42,
                   pc::PortHandler{[](void*, uint16_t) -> uint8_t { return uint8_t(++reads); },
                                   nullptr, nullptr});
    pc::attachPort(0x43,
                   pc::PortHandler{nullptr, [](void*, uint16_t, uint8_t) { ++writes; }, nullptr});
    uint64_t before = pc::now();
    pc::outPort(0x43, 0x80);
    EXPECT_EQ(pc::inPort(0x42), 1);
    EXPECT_EQ(pc::inPort(0x42), 2);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(pc::now() - before, 3u);
}

TEST_F(TapeBusTest, LatchedCountIsTheCountAtTheLatch) {
    pc::outPort(0x61, 0x01);
    pc::outPort(0x43, 0xB4);
    pc::outPort(0x42, 0x00);
    pc::outPort(0x42, 0x00);
    pc::outPort(0x43, 0x80); // on the tick of the load: 65536, read as 0
    uint8_t low = pc::inPort(0x42);
    uint8_t high = pc::inPort(0x42);
    EXPECT_EQ(uint16_t(low | high << 8), 0);
    EXPECT_EQ(pc::pitChannel2Count(), uint16_t(65536 - 3)) << "the count ran on meanwhile";
    pc::outPort(0x43, 0x80);
    pc::outPort(0x43, 0x80); // a second latch before the read changes nothing
    low = pc::inPort(0x42);
    high = pc::inPort(0x42);
    EXPECT_EQ(uint16_t(low | high << 8), uint16_t(65536 - 3));
}

TEST_F(TapeBusTest, StatusFollowsTheSourceOnlyWhileTheMotorRuns) {
    pc::setTapeSource(std::make_unique<test::EdgeListSource>(std::vector<uint64_t>{100, 200}));
    EXPECT_FALSE(inputHigh());
    pc::advanceTicks(1000); // the motor stands: the tape does not move
    EXPECT_FALSE(inputHigh());
    pc::disableInterrupts();
    pc::advanceTicks(150 - pc::tapeInputPosition());
    EXPECT_TRUE(inputHigh());
    pc::enableInterrupts();
    pc::advanceTicks(1000);
    EXPECT_TRUE(inputHigh()) << "held where the motor stopped";
    pc::disableInterrupts();
    pc::advanceTicks(100);
    EXPECT_FALSE(inputHigh());
    // Another source starts from its beginning.
    pc::setTapeSource(std::make_unique<test::EdgeListSource>(std::vector<uint64_t>{}, true));
    EXPECT_TRUE(inputHigh());
    pc::enableInterrupts();
}

TEST_F(TapeBusTest, WaitingOnAnInputThatCannotChangeIsHeldToRealTime) {
    pc::disableInterrupts();
    inputHigh();
    EXPECT_TRUE(pc::clockState.pacedWhileWaiting) << "no input at all";
    pc::enableInterrupts();
    EXPECT_FALSE(pc::clockState.pacedWhileWaiting) << "the motor stopped";

    pc::setTapeSource(std::make_unique<test::EdgeListSource>(std::vector<uint64_t>{100}));
    pc::disableInterrupts();
    inputHigh();
    EXPECT_FALSE(pc::clockState.pacedWhileWaiting) << "the tape still plays";
    pc::advanceTicks(200);
    inputHigh();
    EXPECT_TRUE(pc::clockState.pacedWhileWaiting) << "played to its end";
    pc::enableInterrupts();
}

} // namespace
