// The terminal front end on a real pseudo-terminal: a child process takes the terminal over,
// the test types at it from the master side and looks at what it draws and how it leaves the
// terminal when it ends (normally, by SIGTERM, by a crash).
#include "frontend/terminal/terminal.h"

#include "platform/machine.h"
#include "platform/pc/console.h"
#include "platform/pc/keyboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using frontend::TerminalFrontEnd;

constexpr int TIMEOUT_MS = 5000;

class PtyChild {
  public:
    // Runs body in a child process whose standard input and output are the slave side of a new
    // pseudo-terminal of rows x columns. body's result is the child's exit status.
    PtyChild(std::function<int(int reportFd)> body, int rows = 30, int columns = 100) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        struct winsize size {};
        size.ws_row = uint16_t(rows);
        size.ws_col = uint16_t(columns);
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            close(fds[0]);
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            unsetenv("LC_ALL");
            unsetenv("LINES");
            unsetenv("COLUMNS");
            unsetenv("ESCDELAY");
            int code = 99;
            try {
                code = body(fds[1]);
            } catch (...) {
            }
            _exit(code);
        }
        close(fds[1]);
        report_ = fds[0];
    }
    ~PtyChild() {
        if (pid_ > 0 && !finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
        if (report_ >= 0) {
            close(report_);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

    // Reads what the child draws until `text` has appeared (after `from`).
    bool waitForOutput(const std::string& text, size_t from = 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
        while (output_.find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !readSome(50)) {
                return false;
            }
        }
        return true;
    }
    void send(const std::string& bytes) {
        ssize_t n = write(master_, bytes.data(), bytes.size());
        EXPECT_EQ(n, ssize_t(bytes.size()));
    }
    // Waits for the child to end, reading its output meanwhile; the wait status.
    int finish() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
        int status = -1;
        while (std::chrono::steady_clock::now() < deadline) {
            readSome(10);
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                finished_ = true;
                while (readSome(0)) {
                }
                return status;
            }
        }
        return -1;
    }
    void resize(int rows, int columns) {
        struct winsize size {};
        size.ws_row = uint16_t(rows);
        size.ws_col = uint16_t(columns);
        ioctl(master_, TIOCSWINSZ, &size);
    }
    struct termios modes() const {
        struct termios t {};
        tcgetattr(master_, &t);
        return t;
    }
    // Everything the child reported (read to its end once the child has finished).
    std::string report() {
        char buffer[256];
        ssize_t n;
        while ((n = read(report_, buffer, sizeof buffer)) > 0) {
            reported_.append(buffer, size_t(n));
        }
        return reported_;
    }
    // Reads the child's report until `text` is in it, drawing its output meanwhile.
    bool waitForReport(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
        while (reported_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            readSome(0);
            struct pollfd fd {
                report_, POLLIN, 0
            };
            char buffer[256];
            ssize_t n = 0;
            if (poll(&fd, 1, 10) > 0 && (n = read(report_, buffer, sizeof buffer)) > 0) {
                reported_.append(buffer, size_t(n));
            }
        }
        return true;
    }

  private:
    bool readSome(int timeoutMs) {
        struct pollfd fd {
            master_, POLLIN, 0
        };
        if (poll(&fd, 1, timeoutMs) <= 0) {
            return timeoutMs > 0; // nothing yet is no failure while there is time left
        }
        char buffer[4096];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        output_.append(buffer, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int report_ = -1;
    bool finished_ = false;
    std::string output_;
    std::string reported_;
};

// The child's program: opens the front end, shows a line of text and reads keys until `keys`
// have come (or forever), reporting each as "character;" or, for an extended key, "0,scan;".
int showAndReadKeys(int reportFd, int keys) {
    pc::MachineConfig config;
    config.realTimeDelays = false;
    pc::resetMachine(config);
    std::string error;
    std::unique_ptr<TerminalFrontEnd> terminal = TerminalFrontEnd::open(error);
    if (!terminal) {
        return 10;
    }
    pc::setFrontEnd(terminal.get());
    con::setTextAttribute(0x1F);
    con::putString("READY \xB0\xC9");
    try {
        for (int i = 0; keys < 0 || i < keys; ++i) {
            uint8_t character = dos::directCharacterInput();
            std::string line = std::to_string(character);
            if (character == 0) {
                line += "," + std::to_string(dos::directCharacterInput());
            }
            line += ";";
            if (write(reportFd, line.data(), line.size()) < 0) {
                return 11;
            }
        }
    } catch (const pc::ProcessExit& exit) {
        int signal = terminal->endedBySignal();
        pc::setFrontEnd(nullptr);
        terminal.reset();
        return signal == SIGTERM ? exit.code : 12;
    }
    pc::setFrontEnd(nullptr);
    return 0;
}

void expectTerminalPutBack(const PtyChild& child, const char* how) {
    struct termios modes = child.modes();
    EXPECT_TRUE(modes.c_lflag & ICANON) << how;
    EXPECT_TRUE(modes.c_lflag & ECHO) << how;
    EXPECT_TRUE(modes.c_lflag & ISIG) << how;
    EXPECT_NE(child.output().rfind("\x1b[?1049l"), std::string::npos)
        << how << ": the alternate screen is left";
    EXPECT_NE(child.output().rfind("\x1b[?25h"), std::string::npos)
        << how << ": the cursor is shown again";
}

TEST(TerminalPty, ShowsTheScreenAndTurnsTerminalKeysIntoDosKeys) {
    PtyChild child([](int reportFd) { return showAndReadKeys(reportFd, 7); });
    if (!child.started()) {
        GTEST_SKIP() << "no pseudo-terminal available";
    }
    ASSERT_TRUE(child.waitForOutput("READY ░╔")) << "code page 437 drawn as Unicode";
    child.send("\x1b[A");
    child.send("\x1b");
    // Esc alone: the next key goes only once Esc has come through, or it would be Alt with it.
    ASSERT_TRUE(child.waitForReport("27;")) << child.report();
    child.send("\x03");
    child.send("\xC3\xA9");
    child.send("\x1b[19~");
    child.send("\x1by");      // Alt-y
    child.send("\x1b[15;2~"); // Shift-F5
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(child.report(), "0,72;27;3;130;0,66;0,21;0,88;")
        << "Up, Esc, Ctrl-C as a key, e acute, F8, Alt-y, Shift-F5";
    expectTerminalPutBack(child, "normal end");
}

TEST(TerminalPty, SigtermEndsTheProgramThroughProcessExitAndPutsTheTerminalBack) {
    PtyChild child([](int reportFd) { return showAndReadKeys(reportFd, -1); });
    if (!child.started()) {
        GTEST_SKIP() << "no pseudo-terminal available";
    }
    ASSERT_TRUE(child.waitForOutput("READY"));
    kill(child.pid(), SIGTERM);
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    expectTerminalPutBack(child, "SIGTERM");
}

// Dereferences an address the compiler cannot see is null.
int fault(volatile int* address) {
    return *address;
}
volatile int* nowhere = nullptr;

TEST(TerminalPty, ACrashPutsTheTerminalBackAndStillEndsTheProcess) {
    struct Case {
        const char* how;
        bool faultsItself; // a real fault in the program, or SIGSEGV sent from outside
    };
    for (Case c : {Case{"SIGSEGV sent", false}, Case{"a real fault", true}}) {
#if defined(__SANITIZE_ADDRESS__)
        if (c.faultsItself) {
            continue; // AddressSanitizer keeps real faults for its own handler
        }
#endif
        PtyChild child([c](int reportFd) {
            if (!c.faultsItself) {
                return showAndReadKeys(reportFd, -1);
            }
            pc::resetMachine();
            std::string error;
            auto terminal = TerminalFrontEnd::open(error);
            if (!terminal) {
                return 10;
            }
            con::putString("READY");
            terminal->pump();
            return fault(nowhere);
        });
        if (!child.started()) {
            GTEST_SKIP() << "no pseudo-terminal available";
        }
        ASSERT_TRUE(child.waitForOutput("READY")) << c.how;
        if (!c.faultsItself) {
            kill(child.pid(), SIGSEGV);
        }
        int status = child.finish();
        // Killed by the signal; under a sanitizer its own handler reports and exits instead.
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
                    (WIFEXITED(status) && WEXITSTATUS(status) != 0))
            << c.how << ": " << status;
        expectTerminalPutBack(child, c.how);
    }
}

TEST(TerminalPty, ATooSmallTerminalAsksForMoreAndDropsKeysUntilItIsLargeEnough) {
    PtyChild child([](int reportFd) { return showAndReadKeys(reportFd, 1); }, 20, 70);
    if (!child.started()) {
        GTEST_SKIP() << "no pseudo-terminal available";
    }
    ASSERT_TRUE(child.waitForOutput("korvin needs at least 80 x 25."));
    child.send("a");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    size_t mark = child.output().size();
    child.resize(25, 80); // the kernel tells the child with SIGWINCH
    ASSERT_TRUE(child.waitForOutput("READY", mark)) << "the screen comes back";
    child.send("b");
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(child.report(), "98;") << "the key typed while paused is dropped";
}

} // namespace
