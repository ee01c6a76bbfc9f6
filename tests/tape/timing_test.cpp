// The timing primitives at their exact boundaries, on the emulated channel 2 and status port.
#include "tape_fixture.h"

#include "support/tape_signals.h"

#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pit.h"
#include "platform/pc/ports.h"
#include "platform/pc/vga.h"
#include "tape/reader.h"
#include "tape/writer.h"

#include <memory>

namespace tapetest {
namespace {

class TimingTest : public TapeTest {
  protected:
    void SetUp() override {
        TapeTest::SetUp();
        pc::disableInterrupts(); // the motor runs, as during a block
        programTimer();
    }
    // Reprograms channel 2 with another initial count; it starts at the next tick, so the first
    // latch of a primitive called right after (one recovery delay later) reads count minus that
    // delay.
    static void setInitialCount(uint32_t count) {
        pc::outPort(0x43, 0xB4);
        pc::outPort(0x42, uint8_t(count));
        pc::outPort(0x42, uint8_t(count >> 8));
    }
    static void playEdges(std::vector<uint64_t> edges, bool initialLevel = false) {
        pc::setTapeSource(std::make_unique<test::EdgeListSource>(std::move(edges), initialLevel));
    }
};

TEST_F(TimingTest, ChannelTwoCountsDownFromZeroAfterProgramming) {
    uint16_t first = readTimerCount();
    uint16_t second = readTimerCount();
    EXPECT_EQ(uint16_t(first - second), TIMER_READ_TICKS);
    EXPECT_GT(first, 65000);
}

TEST_F(TimingTest, ACountOf65536LessTheHalfPeriodKeepsWaitingAndOneLessEndsIt) {
    const uint16_t hp = 597;
    const uint64_t restartTicks = 3 * (IO_RECOVERY_TICKS + pc::PORT_ACCESS_TICKS);
    // The wait's first latch reads `firstCount`: channel 2 is programmed one recovery delay
    // ahead of it.
    auto ticksOfWait = [&](uint16_t firstCount) {
        setInitialCount(firstCount + IO_RECOVERY_TICKS);
        EXPECT_EQ(readTimerCount(), firstCount);
        setInitialCount(firstCount + IO_RECOVERY_TICKS);
        halfPeriod = hp;
        uint64_t start = pc::now();
        waitHalfPeriod();
        return pc::now() - start;
    };
    EXPECT_EQ(ticksOfWait(65536 - hp), 2 * TIMER_READ_TICKS + restartTicks) << "one more read";
    EXPECT_EQ(ticksOfWait(65536 - hp - 1), TIMER_READ_TICKS + restartTicks) << "ends at once";
}

TEST_F(TimingTest, HalfPeriodLastsItsValueAndTheWaitsEndPlusAtMostOneRead) {
    // From one reload of the counter to the next, the instants at which the writer changes the
    // level, whatever the work done after the restart (every phase of the polling loop).
    for (uint16_t hp : {101, 149, 298, 357, 597, 715}) {
        for (uint16_t work = 0; work < 2 * TIMER_READ_TICKS; ++work) {
            halfPeriod = hp;
            restartTimer();
            uint64_t start = pc::now();
            ASSERT_EQ(pc::pitChannel2Count(), 0) << "the restart ends on the reload";
            pc::stallTicks(work);
            waitHalfPeriod();
            uint64_t took = pc::now() - start;
            ASSERT_EQ(pc::pitChannel2Count(), 0);
            EXPECT_GT(took, hp + HALF_PERIOD_END_TICKS) << hp << " after " << work;
            EXPECT_LE(took, hp + HALF_PERIOD_END_TICKS + TIMER_READ_TICKS)
                << hp << " after " << work;
        }
    }
}

TEST_F(TimingTest, EdgeAt2144IsAnEdgeAndAt2145ATimeOut) {
    playEdges({}, true); // the input is high, inputLevel says low: the first sample differs
    inputLevel = 0x00;
    setInitialCount(65536 - 2144 + IO_RECOVERY_TICKS);
    EdgeWait edge = waitEdge();
    EXPECT_FALSE(edge.timedOut);
    EXPECT_EQ(edge.elapsed, 2144);
    EXPECT_EQ(inputLevel, 0x08);

    inputLevel = 0x00;
    setInitialCount(65536 - 2145 + IO_RECOVERY_TICKS);
    EdgeWait late = waitEdge();
    EXPECT_TRUE(late.timedOut);
    EXPECT_EQ(late.elapsed, 0);
    EXPECT_EQ(inputLevel, 0x00) << "a time-out leaves inputLevel alone";
}

TEST_F(TimingTest, MeasuredPeriodIsZeroOrAtLeastTwiceTheSettleTime) {
    int measured = 0;
    for (uint64_t halfTicks : {3, 30, 83, 84, 90, 150, 400, 1500}) {
        for (uint64_t offset = 0; offset < 130; ++offset) {
            std::vector<uint64_t> edges;
            for (uint64_t t = offset; t < 4000; t += halfTicks) {
                edges.push_back(t);
            }
            playEdges(edges);
            restartAndSample();
            uint16_t t = measurePeriod();
            EXPECT_TRUE(t == 0 || t >= 2 * SETTLE_TICKS) << t << " " << halfTicks << " " << offset;
            measured += t != 0;
        }
    }
    EXPECT_GT(measured, 500);
}

TEST_F(TimingTest, AfterATimeOutMeasurementsTimeOutUntilTheCountWraps) {
    // Silence for 3000 ticks, then a steady 600-tick square wave.
    std::vector<uint64_t> edges;
    for (uint64_t t = 3000; t < 200000; t += 300) {
        edges.push_back(t);
    }
    playEdges(edges);
    restartAndSample();
    const uint64_t restartedAt = pc::now();
    EXPECT_EQ(measurePeriod(), 0);
    uint16_t t = 0;
    uint64_t before = 0;
    while (t == 0) {
        before = pc::now();
        t = measurePeriod();
        ASSERT_LT(pc::now() - restartedAt, 70000u);
        if (t == 0) {
            EXPECT_LT(pc::now() - before, 2u * SETTLE_TICKS) << "a time-out comes at once";
        }
    }
    EXPECT_GE(before + 2 * SETTLE_TICKS, restartedAt + 65536);
    EXPECT_GT(t, 0);
    EXPECT_LT(t, EDGE_TIMEOUT);
}

TEST_F(TimingTest, EscIsTheHeldMakeCodeOnly) {
    EXPECT_FALSE(escPressed());
    pc::pressKey(27, pc::SCAN_ESC, 1000000);
    EXPECT_FALSE(pc::keyAvailable()) << "interrupts are off: the press reaches port 0x60 only";
    EXPECT_TRUE(escPressed());
    pc::releaseKey(pc::SCAN_ESC);
    EXPECT_FALSE(escPressed());
}

TEST_F(TimingTest, BorderIsSetWhateverStateTheFlipFlopWasIn) {
    setBorder(0x3F);
    EXPECT_EQ(pc::borderColour(), 0x3F);
    pc::outPort(0x3C0, 0x31); // an index written, the flip-flop now waits for data
    setBorder(0x00);
    EXPECT_EQ(pc::borderColour(), 0x00);
}

TEST_F(TimingTest, OutputDrivesAllDataLines) {
    RecordingSink* sink = record();
    setTapeOutput(0xFF);
    setTapeOutput(0x00);
    ASSERT_EQ(sink->edges.size(), 2u);
    EXPECT_TRUE(sink->edges[0].high);
    EXPECT_FALSE(sink->edges[1].high);
    EXPECT_EQ(pc::inPort(lptDataPort), 0x00);
}

TEST_F(TimingTest, TimingSetsSelectedByTurboMode) {
    turboMode = 0x00;
    EXPECT_EQ(&currentTiming(), &NORMAL_TIMING);
    turboMode = 0xFF;
    EXPECT_EQ(&currentTiming(), &TURBO_TIMING);
    EXPECT_EQ(TURBO_TIMING.SYNC_HALF, 101);
    EXPECT_EQ(NORMAL_TIMING.PILOT_MIN_PERIOD, 1195);
}

class NoPortTest : public TapeTest {
  protected:
    void SetUp() override {
        TapeTest::SetUp();
        pc::MachineConfig noPort = config;
        noPort.parallelPortBase = 0;
        resetWith(noPort);
        captureParallelPort();
        setArena(0x100);
    }
};

TEST_F(NoPortTest, NothingTouchesTheDmaPorts) {
    EXPECT_FALSE(tapePortPresent());
    EXPECT_EQ(readTapeBlock(TAPE_MODE_LOAD), TAPE_ABORTED);
    putRecord(ARENA_START, {0x00, 0x01});
    EXPECT_EQ(writeTapeBlock(), TAPE_ABORTED);
    pc::disableInterrupts();
    programTimer();
    restartAndSample();
    setTapeOutput(0xFF);
    EXPECT_EQ(measurePeriod(), 0);
    pc::enableInterrupts();
    EXPECT_EQ(pc::dmaPortAccesses(), 0u);
}

} // namespace
} // namespace tapetest
