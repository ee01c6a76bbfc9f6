// Cost of the terminal front end's pump, on a pseudo-terminal of 120 x 40 (TERM=xterm-256color):
// with nothing changed (the common case during tape work), with one cell changed, with the
// whole screen changed, and with the border flashing. Prints time per pump and bytes sent.
//
//   terminal_pump_bench
#include "frontend/terminal/terminal.h"
#include "platform/machine.h"
#include "platform/pc/console.h"
#include "platform/pc/memory.h"
#include "platform/pc/ports.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Reading 0x3DA resets the VGA attribute controller, so that the next write to 0x3C0 is taken as
// an index and the one after it as data. Index 0x31 is register 0x11, the border colour, with bit
// 5 set to keep the picture on.
void setBorder(uint8_t value) {
    pc::inPort(0x3DA);
    pc::outPort(0x3C0, 0x31);
    pc::outPort(0x3C0, value);
}

// Averages wall-clock time over count rounds; the step's own work is counted too, as is any wait
// for the terminal to take output.
template <class Step>
double nanosPerPump(frontend::TerminalFrontEnd& terminal, int count, Step step) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        step(i);
        terminal.pump();
    }
    std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / count;
}

// Runs with the pseudo-terminal as its standard streams, so the results go out through reportFd
// and do not mix with the screen output.
int runChild(int reportFd) {
    pc::MachineConfig config;
    config.realTimeDelays = false;
    pc::resetMachine(config);
    std::string error;
    auto terminal = frontend::TerminalFrontEnd::open(error);
    if (!terminal) {
        dprintf(reportFd, "cannot open the terminal: %s\n", error.c_str());
        return 1;
    }
    uint8_t* video = &pc::memory[uint32_t(pc::VIDEO_SEGMENT) << 4];
    // An untimed pump first, so that the initial drawing does not count as idle time.
    terminal->pump();
    double idle = nanosPerPump(*terminal, 200000, [](int) {});
    double oneCell =
        nanosPerPump(*terminal, 20000, [video](int i) { video[0] = uint8_t('A' + i % 26); });
    // Each step changes every cell: the letter moves on by one and the attribute alternates
    // between 0x17 and 0x67.
    double wholeScreen = nanosPerPump(*terminal, 2000, [video](int i) {
        for (int cell = 0; cell < 80 * 25; ++cell) {
            video[cell * 2] = uint8_t('A' + (cell + i) % 26);
            video[cell * 2 + 1] = uint8_t(0x17 + i % 2 * 0x50);
        }
    });
    double border = nanosPerPump(*terminal, 2000, [](int i) { setBorder(i % 2 ? 0x24 : 0x09); });
    dprintf(reportFd, "pump, nothing changed:   %10.0f ns\n", idle);
    dprintf(reportFd, "pump, one cell changed:  %10.0f ns\n", oneCell);
    dprintf(reportFd, "pump, whole screen:      %10.0f ns\n", wholeScreen);
    dprintf(reportFd, "pump, border flashing:   %10.0f ns (shown at most every 40 ms)\n", border);
    return 0;
}

} // namespace

int main() {
    int report[2];
    if (pipe(report) != 0) {
        return 1;
    }
    struct winsize size {};
    size.ws_row = 40;
    size.ws_col = 120;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        std::perror("forkpty");
        return 1;
    }
    if (pid == 0) {
        close(report[0]);
        setenv("TERM", "xterm-256color", 1);
        setenv("LANG", "C.UTF-8", 1);
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(runChild(report[1]));
    }
    // With the parent's write end closed, the read below meets end of file if the child reported
    // nothing.
    close(report[1]);
    // Read what the front end sends, as a fast terminal would.
    size_t bytes = 0;
    int status = 0;
    // Output is drained before the child's exit is checked; a quiet 100 ms or a failed read leads
    // to waitpid.
    for (;;) {
        struct pollfd fd {
            master, POLLIN, 0
        };
        if (poll(&fd, 1, 100) > 0) {
            char buffer[65536];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                bytes += size_t(n);
                continue;
            }
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            break;
        }
    }
    char text[4096];
    ssize_t n = read(report[0], text, sizeof text - 1);
    if (n > 0) {
        text[n] = '\0';
        std::fputs(text, stdout);
    }
    std::printf("bytes sent to the terminal in all: %zu\n", bytes);
    // A child ended by a signal counts as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
