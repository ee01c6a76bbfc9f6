#include "platform/pc/printer_host.h"

#include "platform/pc/front_end.h"
#include "platform/pc/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pc {
namespace {

constexpr uint8_t STATUS_IO_ERROR = 0x08 | 0x10;

// Writes every byte or fails; EINTR is retried.
bool writeAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

// A file printed to, or a FIFO that a program reads. Nothing waits on the FIFO without a bound:
// a reader that takes nothing for a few seconds (a full pipe) makes a character time out, as a
// busy printer would, and one that has gone fails the character.
class FilePrinter : public PrinterSink {
  public:
    FilePrinter(int fd, bool pipe) : fd_(fd), pipe_(pipe) {}
    uint8_t print(uint8_t c) override {
        if (!pipe_) {
            return writeAll(fd_.get(), &c, 1) ? PRINTER_STATUS_OK : STATUS_IO_ERROR;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(BUSY_MS);
        for (;;) {
            ssize_t n = ::write(fd_.get(), &c, 1);
            if (n == 1) {
                return PRINTER_STATUS_OK;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (Clock::now() >= deadline) {
                    return PRINTER_STATUS_TIMEOUT;
                }
                struct pollfd p {
                    fd_.get(), POLLOUT, 0
                };
                (void)::poll(&p, 1, SLICE_MS);
                pc::pump();
                continue;
            }
            return STATUS_IO_ERROR;
        }
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr int BUSY_MS = 2000; // a character waits for room this long at most
    static constexpr int SLICE_MS = 10;
    UniqueFd fd_;
    bool pipe_;
};

// A spooling command, one run of it per job, fed through a pipe. Nothing here waits without a
// bound: a spooler that takes nothing (it hangs, it sleeps) makes a character time out after a
// few seconds, and the end of a job is waited for a few seconds at most, with the front end
// pumped meanwhile. A job counts as printed when the command has taken every byte of it and,
// where it has ended by then, ended with status 0. A command still running when its job has
// been given up is stopped; every child is reaped, at the latest when the program ends.
class CommandPrinter : public PrinterSink {
  public:
    explicit CommandPrinter(std::vector<std::string> argv) : argv_(std::move(argv)) {}
    ~CommandPrinter() override {
        finishJob(EXIT_TAKE_MS, false);
        reapAll();
    }
    CommandPrinter(const CommandPrinter&) = delete;
    CommandPrinter& operator=(const CommandPrinter&) = delete;

    // Closing the spooler's input ends its job (lp submits it then); the next character starts
    // the command again for a new job.
    uint8_t endOfJob() override { return finishJob(JOB_TAKE_MS, true); }

    uint8_t print(uint8_t c) override {
        if (failed_ || (child_ <= 0 && !start())) {
            return STATUS_IO_ERROR;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(BUSY_MS);
        for (;;) {
            ssize_t n = ::write(input_.get(), &c, 1);
            if (n == 1) {
                return PRINTER_STATUS_OK;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !ended() &&
                Clock::now() < deadline) {
                pause(true, POLLOUT); // the spooler's pipe is full: it is busy
                continue;
            }
            failed_ = true;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !ended()
                       ? PRINTER_STATUS_TIMEOUT
                       : STATUS_IO_ERROR;
        }
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr int BUSY_MS = 2000;      // a character waits for room this long at most
    static constexpr int JOB_TAKE_MS = 2000;  // a job's end waits this long at most
    static constexpr int EXIT_TAKE_MS = 200;  // the same when the program ends
    static constexpr int EXIT_REAP_MS = 5000; // a spooler that took its job may finish it
    static constexpr int SLICE_MS = 10;

    // Sleeps a slice (or until the pipe has room, with POLLOUT), pumping the front end.
    void pause(bool pumping, short events = 0) {
        if (events != 0 && input_.get() >= 0) {
            struct pollfd p {
                input_.get(), events, 0
            };
            (void)::poll(&p, 1, SLICE_MS);
        } else {
            ::usleep(SLICE_MS * 1000);
        }
        if (pumping) {
            pc::pump();
        }
    }

    // Bytes of the job still in the pipe, not yet read by the spooler.
    size_t unread() const {
        int n = 0;
        return input_.get() >= 0 && ::ioctl(input_.get(), FIONREAD, &n) == 0 && n > 0 ? size_t(n)
                                                                                      : 0;
    }

    // The running job's command has ended (and is reaped).
    bool ended() {
        if (child_ <= 0 || exited_) {
            return true;
        }
        int status = 0;
        pid_t r = waitpid(child_, &status, WNOHANG);
        if (r == child_ || (r < 0 && errno == ECHILD)) {
            exited_ = true;
            exitedWell_ = r < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        return exited_;
    }

    uint8_t finishJob(int takeMs, bool pumping) {
        if (child_ <= 0) {
            bool failed = failed_;
            failed_ = false;
            return failed ? STATUS_IO_ERROR : PRINTER_STATUS_OK;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(takeMs);
        // The spooler reads the job; then the end of its input ends the job.
        while (!failed_ && unread() > 0 && !ended() && Clock::now() < deadline) {
            pause(pumping);
        }
        bool taken = !failed_ && unread() == 0;
        input_.reset();
        while (taken && !ended() && Clock::now() < deadline) {
            pause(pumping);
        }
        if (ended()) {
            taken = taken && exitedWell_;
        } else {
            if (!taken) {
                ::kill(child_, SIGTERM); // it will not take this job
            }
            pending_.push_back(child_);
        }
        child_ = 0;
        exited_ = false;
        failed_ = false;
        return taken ? PRINTER_STATUS_OK : STATUS_IO_ERROR;
    }

    // Children of earlier jobs still running: a while to end, then they are killed.
    void reapAll() {
        const auto deadline = Clock::now() + std::chrono::milliseconds(EXIT_REAP_MS);
        for (pid_t pid : pending_) {
            int status = 0;
            while (waitpid(pid, &status, WNOHANG) == 0) {
                if (Clock::now() >= deadline) {
                    ::kill(pid, SIGKILL);
                    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                    }
                    break;
                }
                ::usleep(SLICE_MS * 1000);
            }
        }
        pending_.clear();
    }

    bool start() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            failed_ = true;
            return false;
        }
        UniqueFd readEnd(fds[0]);
        input_.reset(fds[1]);
        // The program never waits on a write: a full pipe is a busy printer.
        ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        // Spoolers report each job on their standard output ("request id is ..."), which is the
        // program's screen: send that to /dev/null. Their standard error stays, for real trouble.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (std::string& a : argv_) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        int rc = posix_spawnp(&child_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            child_ = 0;
            failed_ = true;
            input_.reset();
            return false;
        }
        exited_ = false;
        // A spooler that goes away must not kill the program with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }

    std::vector<std::string> argv_;
    UniqueFd input_;
    pid_t child_ = 0;
    bool exited_ = false;     // child_ has ended and been reaped
    bool exitedWell_ = false; // ... with status 0
    bool failed_ = false;
    std::vector<pid_t> pending_;
};

} // namespace

std::unique_ptr<PrinterSink> openPrinter(const std::string& target, std::string& error) {
    if (!target.empty() && target[0] == '|') {
        std::istringstream words(target.substr(1));
        std::vector<std::string> argv;
        for (std::string w; words >> w;) {
            argv.push_back(w);
        }
        if (argv.empty()) {
            error = "the printer command is empty";
            return nullptr;
        }
        return std::make_unique<CommandPrinter>(std::move(argv));
    }
    // Opened without waiting: a FIFO that no program reads is refused rather than waited for.
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY |
                                           O_NONBLOCK,
                       0644));
    struct stat st {};
    if (fd.get() < 0) {
        int why = errno;
        bool fifo = why == ENXIO && ::stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        error = "cannot open the printer file " + target + ": " +
                (fifo ? "a FIFO that no program reads (start its reader first)"
                      : std::strerror(why));
        return nullptr;
    }
    if (::fstat(fd.get(), &st) != 0) {
        error = "cannot open the printer file " + target + ": " + std::strerror(errno);
        return nullptr;
    }
    bool pipe = S_ISFIFO(st.st_mode);
    if (pipe) {
        std::signal(SIGPIPE, SIG_IGN); // a reader that goes away fails the print, not the run
    } else {
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    }
    return std::make_unique<FilePrinter>(fd.release(), pipe);
}

} // namespace pc
