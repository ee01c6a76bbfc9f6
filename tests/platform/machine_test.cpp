/*
 * Drives the emulated PC through its ports, keyboard, memory and clock services and checks the
 * results against a virtual clock. That clock moves by explicit waits and by one tick per port
 * access, so the timing tests count their own port calls. Keys are queued first or supplied by a
 * callback while a read waits.
 */
#include "platform/dos/dos.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "platform/pc/pit.h"
#include "platform/pc/ports.h"
#include "support/pc_test.h"

namespace {

using test::PcTest;

class MachineTest : public PcTest {};

TEST_F(MachineTest, DirectInputGivesExtendedKeysAsZeroThenTheScanCode) {
    // Three keys give four reads: F1 has no character, so it takes one read for 0 and another for
    // its scan code 59.
    press({test::ch('a'), test::F(1), test::ENTER});
    EXPECT_EQ(dos::directCharacterInput(), 'a');
    EXPECT_EQ(dos::directCharacterInput(), 0);
    EXPECT_EQ(dos::directCharacterInput(), 59);
    EXPECT_EQ(dos::directCharacterInput(), 13);
    EXPECT_THROW(dos::directCharacterInput(), pc::KeyWaitStarved) << "nothing more is queued";
}

TEST_F(MachineTest, WaitingForAKeyRunsTheFrontEndAndTakesNoVirtualTime) {
    uint64_t before = pc::now();
    whenWaiting([this] { press(test::ESC); });
    EXPECT_EQ(dos::directCharacterInput(), 27);
    EXPECT_EQ(pc::now(), before);
}

TEST_F(MachineTest, PortSixtyShowsTheMakeCodeWhileHeldAndTheBreakCodeAfter) {
    pc::pressKey(27, pc::SCAN_ESC, 1000);
    EXPECT_EQ(pc::inPort(0x60), 0x01);
    pc::releaseKey(pc::SCAN_ESC);
    // The break code is the make code with bit 7 set: 0x01 becomes 0x81.
    EXPECT_EQ(pc::inPort(0x60), 0x81);
}

TEST_F(MachineTest, PressesWithInterruptsDisabledReachOnlyPortSixty) {
    pc::disableInterrupts();
    pc::pressKey(27, pc::SCAN_ESC, 0);
    // Enabling interrupts again must not deliver the press late: the scan code stays at the port
    // but no key was buffered.
    pc::enableInterrupts();
    EXPECT_EQ(pc::keyboardPort(), 0x01);
    EXPECT_FALSE(pc::keyAvailable());
}

TEST_F(MachineTest, UnhandledPortsReadAllOnesAndEveryAccessTakesATick) {
    uint64_t before = pc::now();
    EXPECT_EQ(pc::inPort(0x2F8), 0xFF);
    pc::outPort(0x2F8, 0x12);
    EXPECT_EQ(pc::now(), before + 2);
}

TEST_F(MachineTest, TheMemoryServiceRefusesTooMuchWithTheLargestBlockAndGrantsExactlyThat) {
    uint16_t segment = 0, largest = 0;
    EXPECT_EQ(dos::allocateMemory(0xFFFF, segment, largest), dos::ERROR_NOT_ENOUGH_MEMORY);
    // Sizes and segments are in 16-byte paragraphs: free memory runs from 0x0A01 up to 0xA000,
    // which is 0x95FF paragraphs.
    EXPECT_EQ(largest, 0xA000 - 0x0A01);
    EXPECT_EQ(dos::allocateMemory(largest, segment, largest), dos::ERROR_NONE);
    EXPECT_EQ(segment, 0x0A01);
    EXPECT_EQ(largest, 0);
}

TEST_F(MachineTest, TheBiosDataAreaHoldsTheParallelPortBase) {
    EXPECT_EQ(pc::peekWord(0x40, 8), 0x378);
    pc::MachineConfig none = config;
    none.parallelPortBase = 0;
    resetWith(none);
    EXPECT_EQ(pc::peekWord(0x40, 8), 0);
}

TEST_F(MachineTest, ChannelTwoCountsDownFromItsLatchedCountAndReloadsOnAGateEdge) {
    pc::outPort(0x61, 0x01); // gate on
    pc::outPort(0x43, 0xB4);
    pc::outPort(0x42, 0x00);
    pc::outPort(0x42, 0x00);
    pc::outPort(0x43, 0x80); // latch one tick after the count was loaded
    uint16_t count = uint16_t(pc::inPort(0x42) | pc::inPort(0x42) << 8);
    EXPECT_EQ(count, 0) << "65536 reads as 0 right after the reload";
    pc::advanceTicks(100);
    pc::outPort(0x43, 0x80);
    count = uint16_t(pc::inPort(0x42) | pc::inPort(0x42) << 8);
    // Ticks since the previous latch: two reads, the wait of 100 and the new latch command make
    // 103.
    EXPECT_EQ(count, uint16_t(65536 - 103));
    pc::outPort(0x61, 0x00);
    pc::outPort(0x61, 0x01); // a rising gate edge reloads at the next clock
    pc::outPort(0x43, 0x80);
    count = uint16_t(pc::inPort(0x42) | pc::inPort(0x42) << 8);
    EXPECT_EQ(count, 0);
}

TEST_F(MachineTest, DelaysAdvanceTheVirtualClockExactly) {
    uint64_t before = pc::now();
    // A millisecond is about 1193.18 ticks; dropping the fraction at each wait would lose some 180
    // ticks over the loop, so it has to be carried along.
    for (int i = 0; i < 1000; ++i) {
        pc::delayMs(1);
    }
    EXPECT_EQ(pc::now() - before, uint64_t(pc::PIT_HZ)) << "no drift over a thousand 1 ms waits";
}

// Every key clicks: a run of millions of keys must not keep a record of every click.
TEST_F(MachineTest, TheSpeakersRecordKeepsOnlyTheLatestTones) {
    pc::outPort(0x43, 0xB6); // channel 2, square wave
    for (uint32_t i = 0; i < 10000; ++i) {
        uint16_t divisor = uint16_t(1000 + i);
        // Low byte first, then high byte, as the control word's access mode asks.
        pc::outPort(0x42, uint8_t(divisor));
        pc::outPort(0x42, uint8_t(divisor >> 8));
        pc::outPort(0x61, 0x03);
        pc::advanceTicks(10);
        pc::outPort(0x61, 0x00);
    }
    const auto& tones = pc::speakerTones();
    EXPECT_GE(tones.size(), 1000u);
    EXPECT_LE(tones.size(), 4096u);
    EXPECT_EQ(tones.back().divisor, 1000u + 9999u) << "the latest tone is kept";
}

} // namespace
