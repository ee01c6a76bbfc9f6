// The deck with a port attached: every access is made at the line's real moment, reads give the
// line's bit 3, writes the exact data byte; a simulated cable plays its tape in line time.
#include "platform/deck/cable/port.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports.h"
#include "support/pc_test.h"
#include "support/tape_signals.h"

#include <memory>
#include <vector>

namespace {

// A line clock that moves by a step at every reading.
uint64_t fakeLine = 0;
uint64_t fakeStep = 100;
uint64_t fakeClock() {
    return fakeLine += fakeStep;
}

struct LineClockGuard {
    LineClockGuard() {
        fakeLine = 1000000000;
        fakeStep = 100;
        pc::setLineClock(fakeClock);
    }
    ~LineClockGuard() { pc::setLineClock(nullptr); }
};

// A port that tells when each access came, in line time.
struct Access {
    uint64_t lineNanos;
    uint8_t value;
};
class WatchedPort : public pc::ParallelPort {
  public:
    WatchedPort(std::vector<Access>& writes, bool& released)
        : writes_(writes), released_(released) {}
    ~WatchedPort() override { released_ = true; }
    uint8_t readStatus() override {
        lastRead = fakeLine;
        return status;
    }
    void writeData(uint8_t value) override { writes_.push_back({fakeLine, value}); }
    uint8_t status = 0x00;
    uint64_t lastRead = 0;

  private:
    std::vector<Access>& writes_;
    bool& released_;
};

class CableTest : public test::PcTest {
  protected:
    // The deck outlives the test: the port, which refers to the test's members, goes first.
    void TearDown() override {
        pc::setParallelCable(nullptr);
        test::PcTest::TearDown();
    }
    WatchedPort& attach() {
        auto port = std::make_unique<WatchedPort>(writes, released);
        WatchedPort& p = *port;
        pc::setParallelCable(std::move(port));
        return p;
    }
    LineClockGuard clock;
    std::vector<Access> writes;
    bool released = false;
};

TEST_F(CableTest, StatusReadsGiveTheLinesBitThreeAndWritesTheExactByte) {
    WatchedPort& port = attach();
    port.status = 0x08;
    EXPECT_EQ(pc::inPort(0x379), 0xD7 | 0x08) << "the other bits read as an idle printer port";
    port.status = 0xF7;
    EXPECT_EQ(pc::inPort(0x379), 0xD7);
    pc::outPort(0x378, 0x5A);
    pc::outPort(0x378, 0x5A);
    ASSERT_EQ(writes.size(), 2u) << "every write reaches the lines";
    EXPECT_EQ(writes[0].value, 0x5A);
    EXPECT_EQ(pc::inPort(0x378), 0x5A);
    pc::setParallelCable(nullptr);
    EXPECT_TRUE(released);
}

TEST_F(CableTest, WhileTheMotorRunsEveryAccessComesAtItsRealMoment) {
    WatchedPort& port = attach();
    pc::disableInterrupts();
    uint64_t startLine = fakeLine;
    uint64_t startTick = pc::now();
    // The clock runs ahead (a half-period's wait on the timer): the write waits for the line.
    pc::advanceTicks(1193);
    pc::outPort(0x378, 0xFF);
    ASSERT_EQ(writes.size(), 1u);
    uint64_t due = startLine + pc::ticksToNanos(pc::now() - 1 - startTick);
    EXPECT_GE(writes[0].lineNanos, due);
    EXPECT_LT(writes[0].lineNanos, due + 1000) << "no later than the spin's step allows";
    // The host falls behind (another program ran): the clock jumps to the line's time.
    fakeLine += 5000000;
    uint64_t before = pc::now();
    pc::inPort(0x379);
    uint64_t jumped = pc::now() - before;
    EXPECT_GE(jumped, pc::nanosToTicks(5000000));
    EXPECT_LE(jumped, pc::nanosToTicks(5000000) + 3);
    EXPECT_GE(port.lastRead, startLine + 5000000);
    // With the motor stopped the clock is free again: nothing waits.
    pc::enableInterrupts();
    uint64_t line = fakeLine;
    pc::advanceTicks(pc::PIT_HZ);
    pc::outPort(0x378, 0x00);
    EXPECT_LT(writes.back().lineNanos - line, 10000u);
}

TEST_F(CableTest, ASimulatedCablePlaysItsTapeInLineTimeFromTheFirstRead) {
    // The tape: high from 1 ms to 2 ms of line time after the first read, then it ends.
    auto tape = std::make_unique<test::EdgeListSource>(
        std::vector<uint64_t>{pc::nanosToTicks(1000000), pc::nanosToTicks(2000000)});
    pc::setParallelCable(pc::makeSimulatedCable(std::move(tape), nullptr));
    fakeLine += 50000000; // a wait before the first read costs no tape
    pc::disableInterrupts();
    std::vector<std::pair<uint64_t, bool>> changes;
    bool level = false;
    uint64_t start = pc::now();
    while (pc::now() - start < pc::nanosToTicks(3000000)) {
        bool high = (pc::inPort(0x379) & 0x08) != 0;
        if (high != level) {
            changes.push_back({pc::now() - start, high});
            level = high;
        }
    }
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_NEAR(double(changes[0].first), double(pc::nanosToTicks(1000000)), 2.0);
    EXPECT_NEAR(double(changes[1].first), double(pc::nanosToTicks(2000000)), 2.0);
    EXPECT_TRUE(pc::tapeInputEnded());
}

} // namespace
