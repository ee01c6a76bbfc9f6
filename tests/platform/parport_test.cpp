// The parallel port cable: the ppdev port's refusals on real paths (and, through its system-call
// seam, the answers of a busy port), and the deck with a port attached: every access is made at
// the line's real moment, reads give the line's bit 3, writes the exact data byte.
#include "platform/deck/parport.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports.h"
#include "support/pc_test.h"
#include "support/tape_signals.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::string refusal(const std::string& device) {
    std::string error;
    auto port = pc::openPpdevPort(device, error);
    EXPECT_EQ(port, nullptr) << device;
    return error;
}

TEST(PpdevPort, RefusesWhatIsNoParallelPortInOneLine) {
    test::TempDir dir;
    std::string file = dir.file("plain");
    std::ofstream(file) << "not a port";
    struct Case {
        std::string device;
        std::string error;
    } cases[] = {
        {dir.file("parport7"), "parallel port " + dir.file("parport7") + ": no such device"},
        {"/dev/null", "parallel port /dev/null: not a parallel port"},
        {file, "parallel port " + file + ": not a parallel port"},
        {dir.path(), "parallel port " + dir.path() + ": not a parallel port (a directory)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(c.device), c.error);
    }
}

// As root the mode bits refuse nothing: the open is made by a child that has become nobody.
TEST(PpdevPort, WithoutPermissionNamesTheDevicesGroup) {
    test::TempDir dir;
    std::string device = dir.file("parport0");
    std::ofstream(device) << "";
    struct group* lp = getgrnam("lp");
    gid_t gid = lp ? lp->gr_gid : getegid();
    std::string groupName = lp ? "lp" : std::string(getgrgid(gid)->gr_name);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(device.c_str(), 0, gid), 0);
    }
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string expected = "parallel port " + device + ": no permission (the group " + groupName +
                           " may use it: sudo usermod -aG " + groupName +
                           " $USER, then log in again)";
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(device.c_str(), 0), 0);
        EXPECT_EQ(refusal(device), expected);
        return;
    }
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(3);
        }
        std::string error;
        auto port = pc::openPpdevPort(device, error);
        ssize_t n = write(pipeFds[1], error.data(), error.size());
        _exit(port || n != ssize_t(error.size()) ? 1 : 0);
    }
    close(pipeFds[1]);
    std::string got;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        got.append(buffer, size_t(n));
    }
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "the child could not become nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(got, expected);
}

// A kernel stand-in: what each ioctl answers, and the calls it saw.
struct FakeKernel {
    int claimErrno = 0;
    uint8_t status = 0;
    std::vector<std::string> calls;
    std::vector<uint8_t> data;
};
FakeKernel* kernel = nullptr;

const pc::PpdevCalls FAKE_CALLS{
    [](const char*, int) { return 42; },
    [](int, unsigned long request, void* argument) {
        if (request == PPCLAIM) {
            kernel->calls.push_back("claim");
            if (kernel->claimErrno != 0) {
                errno = kernel->claimErrno;
                return -1;
            }
        } else if (request == PPRELEASE) {
            kernel->calls.push_back("release");
        } else if (request == PPRSTATUS) {
            *static_cast<unsigned char*>(argument) = kernel->status;
        } else if (request == PPWDATA) {
            kernel->data.push_back(*static_cast<unsigned char*>(argument));
        } else if (request == PPEXCL) {
            kernel->calls.push_back("exclusive");
        }
        return 0;
    },
    [](int) {
        kernel->calls.push_back("close");
        return 0;
    },
};

TEST(PpdevPort, APortThatAnotherDriverHoldsIsBusy) {
    for (int e : {EBUSY, ENXIO}) {
        FakeKernel k;
        kernel = &k;
        k.claimErrno = e;
        std::string error;
        EXPECT_EQ(pc::openPpdevPort("/dev/parport0", error, FAKE_CALLS), nullptr);
        EXPECT_EQ(error, "parallel port /dev/parport0: busy (another driver or program uses it; "
                         "the printer driver is unloaded with sudo rmmod lp)");
        EXPECT_EQ(k.calls, (std::vector<std::string>{"exclusive", "claim", "close"}));
    }
}

TEST(PpdevPort, AClaimedPortIsReadWrittenAndReleasedWhenItGoes) {
    FakeKernel k;
    kernel = &k;
    std::string error;
    auto port = pc::openPpdevPort("/dev/parport0", error, FAKE_CALLS);
    ASSERT_NE(port, nullptr) << error;
    k.status = 0x7F;
    EXPECT_EQ(port->readStatus(), 0x7F);
    port->writeData(0xFF);
    port->writeData(0x00);
    EXPECT_EQ(k.data, (std::vector<uint8_t>{0xFF, 0x00}));
    port.reset();
    EXPECT_EQ(k.calls, (std::vector<std::string>{"exclusive", "claim", "release", "close"}));
}

// ---------------------------------------------------------------------------------------------
// The deck with a port attached, on a line clock that moves by a step at every reading.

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
