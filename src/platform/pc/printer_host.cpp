#include "platform/pc/printer_host.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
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

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

class FilePrinter : public PrinterSink {
  public:
    explicit FilePrinter(int fd) : fd_(fd) {}
    uint8_t print(uint8_t c) override {
        return writeAll(fd_.get(), &c, 1) ? PRINTER_STATUS_OK : STATUS_IO_ERROR;
    }

  private:
    FileDescriptor fd_;
};

class CommandPrinter : public PrinterSink {
  public:
    explicit CommandPrinter(std::vector<std::string> argv) : argv_(std::move(argv)) {}
    ~CommandPrinter() override { endOfJob(); }
    // Closing the spooler's input ends its job (lp submits it then); the next character starts
    // the command again for a new job.
    void endOfJob() override {
        input_.reset();
        if (child_ > 0) {
            int status = 0;
            while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
            }
            child_ = 0;
        }
        failed_ = false;
    }
    uint8_t print(uint8_t c) override {
        if (failed_ || (child_ <= 0 && !start())) {
            return STATUS_IO_ERROR;
        }
        if (!writeAll(input_.get(), &c, 1)) {
            failed_ = true;
            return STATUS_IO_ERROR;
        }
        return PRINTER_STATUS_OK;
    }

  private:
    bool start() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            failed_ = true;
            return false;
        }
        FileDescriptor readEnd(fds[0]);
        input_.reset(fds[1]);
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
        // A spooler that goes away must not kill the program with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }

    std::vector<std::string> argv_;
    FileDescriptor input_;
    pid_t child_ = 0;
    bool failed_ = false;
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
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open the printer file " + target + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FilePrinter>(fd);
}

} // namespace pc
