// The ppdev port's refusals on real paths, and, through its system-call seam, the answers of a
// busy port and the claim, reads, writes and release of a free one.
#include "platform/deck/cable/port.h"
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

// Checks how a parallel port is opened, used and given back. The first tests open real paths
// through refusal(), which expects a null port and hands back the one-line error for an exact
// comparison; as root, the permission test opens the port in a forked child instead and gets the
// text through a pipe. The later tests pass a table of fake system calls, which reach the current
// test's FakeKernel through a shared pointer. That pointer has to be set before the port is
// opened, and its target must outlive the port, whose destruction makes calls too.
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
    // The child that has become nobody needs search permission on the directory; without it the
    // open would fail on the path and not on the device's own mode.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string expected = "parallel port " + device + ": no permission (the group " + groupName +
                           " may use it: sudo usermod -aG " + groupName +
                           " $USER, then log in again)";
    if (geteuid() != 0) {
        // An ordinary user owns the file just created, and 0660 would let the owner in, so all
        // mode bits are cleared.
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
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups or gid. Exit code 3 keeps a failure here apart from a wrong answer of the port,
        // which gives 1.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(3);
        }
        std::string error;
        auto port = pc::openPpdevPort(device, error);
        ssize_t n = write(pipeFds[1], error.data(), error.size());
        // _exit skips the exit handlers and stdio buffers inherited from the test process, which
        // would otherwise run or be flushed twice.
        _exit(port || n != ssize_t(error.size()) ? 1 : 0);
    }
    // The parent's copy of the write end has to go, or the read loop below would never see the end
    // of the pipe.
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
// The lambdas below capture nothing, so this is their only way to the running test's state.
FakeKernel* kernel = nullptr;

const pc::PpdevCalls FAKE_CALLS{
    [](const char*, int) { return 42; },
    [](int, unsigned long request, void* argument) {
        if (request == PPCLAIM) {
            kernel->calls.push_back("claim");
            if (kernel->claimErrno != 0) {
                // Fails as a real ioctl does, with -1 and the reason in errno.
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
        // A claim that failed is not released, but the descriptor is still closed.
        EXPECT_EQ(k.calls, (std::vector<std::string>{"exclusive", "claim", "close"}));
    }
}

TEST(PpdevPort, AClaimedPortIsReadWrittenAndReleasedWhenItGoes) {
    FakeKernel k;
    kernel = &k;
    std::string error;
    auto port = pc::openPpdevPort("/dev/parport0", error, FAKE_CALLS);
    ASSERT_NE(port, nullptr) << error;
    // The fake looks the status up at each read, so a value set after the open is the one
    // returned.
    k.status = 0x7F;
    EXPECT_EQ(port->readStatus(), 0x7F);
    port->writeData(0xFF);
    port->writeData(0x00);
    EXPECT_EQ(k.data, (std::vector<uint8_t>{0xFF, 0x00}));
    // Destroying the port here, while k is still alive, lets the next line see the release come
    // before the close.
    port.reset();
    EXPECT_EQ(k.calls, (std::vector<std::string>{"exclusive", "claim", "release", "close"}));
}

} // namespace
