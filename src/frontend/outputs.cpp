/*
 * Works out, before a run writes anything, whether its output files can be used, and supplies the
 * objects that later write the tape output and the tape log. Paths are turned into identities, so
 * that two spellings of one file compare equal, and the same list of inputs serves both the check
 * of the outputs and the list for the DOS layer. openTapeLogFile empties its file at once, so
 * checkOutputsAgainstInputs has to run before it. A failure after opening is kept in a shared
 * string or in the sink until the caller asks for it.
 */
#include "frontend/outputs.h"

#include "platform/deck/open.h"
#include "platform/pc/unique_fd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace frontend {
namespace {

// rfind from position 0 can match only at the start, so "audio:x" counts and "my-audio:x" does
// not.
bool isLiveDevice(const std::string& option) {
    return option.rfind("audio:", 0) == 0;
}

// Gives a name that can be tested as a directory in each case: "a.wav" gives ".", "/a.wav" gives
// "/" rather than an empty string, and "out/a.wav" gives "out".
std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// ---------------------------------------------------------------------------------------------
// Which file a name stands for

// What a path names: the file it reaches (through any links) when there is one, else the place
// where it would be created.
struct Identity {
    // Tells which fields count: device, inode and mode when true, resolved only when false.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    std::string resolved;
};

Identity identityOf(const std::string& path) {
    Identity id;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.mode = st.st_mode;
        return id;
    }
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the directory is resolved, since realpath fails on a file that is not there yet. If out
    // is a link to /data, "out/a.wav" and "/data/a.wav" both become "/data/a.wav". If the
    // directory cannot be resolved either, the path is compared as it was typed.
    char* directory = ::realpath(directoryOf(path).c_str(), nullptr);
    id.resolved = directory ? std::string(directory) + "/" + name : path;
    std::free(directory);
    return id;
}

// With a script redirected from a file, the descriptor has the same device and inode as the file's
// path, so an output naming that file is recognised. If fstat fails, exists stays false and the
// users of the list pass over the entry.
Identity identityOfStandardInput() {
    Identity id;
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.mode = st.st_mode;
    }
    return id;
}

// Inode numbers repeat from one file system to another, so the device is compared too. Hard links
// match as well as symbolic ones.
bool sameFile(const Identity& a, const Identity& b) {
    if (a.exists != b.exists) {
        return false;
    }
    return a.exists ? a.device == b.device && a.inode == b.inode : a.resolved == b.resolved;
}

struct NamedFile {
    const char* what;
    std::string path;
    Identity id;
};

// The files the run reads, named for messages.
std::vector<NamedFile> inputsOf(const Options& o) {
    std::vector<NamedFile> inputs;
    // A path that does not exist is still listed, so users of the list must test id.exists
    // themselves.
    auto input = [&inputs](const char* what, const std::string& path) {
        if (!path.empty() && !isLiveDevice(path)) {
            inputs.push_back(NamedFile{what, path, identityOf(path)});
        }
    };
    for (const std::string& take : o.tapeIn) {
        // The channel suffix is taken off first: "tape.wav#left" has to be identified as tape.wav,
        // or an output to tape.wav would not be matched with it.
        input("tape input", tapeFileOf(take));
    }
    input("simulated cable's tape", tapeFileOf(o.parportSimIn));
    if (o.keysFile == "-") {
        inputs.push_back(NamedFile{"key script", "standard input", identityOfStandardInput()});
    } else {
        input("key script", o.keysFile);
    }
    return inputs;
}

// ---------------------------------------------------------------------------------------------
// The tape output's scratch check

// A directory of its own under TMPDIR, removed with everything in it.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvin-out-XXXXXX";
        // mkdtemp writes the final name over the X characters, so it needs a writable buffer that
        // ends in a null.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data())) {
            path_ = name.data();
        }
    }
    // rmdir takes only an empty directory, so the entries go first. unlink does not remove
    // subdirectories: only files may be put in here.
    ~ScratchDirectory() {
        if (path_.empty()) {
            return;
        }
        if (DIR* dir = ::opendir(path_.c_str())) {
            while (struct dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    ::unlink((path_ + "/" + name).c_str());
                }
            }
            ::closedir(dir);
        }
        ::rmdir(path_.c_str());
    }
    // A copy would remove the directory while the other object still used it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; } // empty when none could be made

  private:
    std::string path_;
};

// A recording can be made at `file` later: it can be written or created, and it is no FIFO or
// socket (opening one waits until a program reads it, however the run is asked to end).
bool recordable(const char* what, const std::string& file, std::string& error) {
    // Nothing is opened or created here, so a refusal leaves the disk as it was.
    struct stat out {};
    if (stat(file.c_str(), &out) == 0) {
        if (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode)) {
            error = std::string(what) + " " + file + ": is " +
                    (S_ISFIFO(out.st_mode) ? "a FIFO" : "a socket") +
                    "; a recording is written to a file (or to audio:)";
            return false;
        }
        // access looks at permissions only, and a directory the user may write to would pass,
        // hence the separate test.
        if (S_ISDIR(out.st_mode) || access(file.c_str(), W_OK) != 0) {
            error = std::string(what) + " " + file + ": cannot be written" +
                    (S_ISDIR(out.st_mode) ? std::string(" (a directory)") : "");
            return false;
        }
    } else if (access(directoryOf(file).c_str(), W_OK) != 0) {
        error =
            std::string(what) + " " + file + ": cannot be created (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

// Opens the real sink at the first setLevel and passes the calls on from then. Until there is a
// sink, finish and sync do nothing. If opening fails, the levels are dropped, and failure, note
// and failed answer from the stored result.
class DeferredTapeSink : public pc::TapeSink {
  public:
    explicit DeferredTapeSink(std::string option) : option_(std::move(option)) {}
    void setLevel(uint64_t tick, bool high) override {
        if (!opened_) {
            // Set before the attempt, so that a refused opening is not tried again at each level
            // change.
            opened_ = true;
            sink_ = pc::openTapeOutput(option_, openError_, &openFailure_);
            if (!sink_ && openFailure_ == 0) {
                openFailure_ = EIO; // refused for a reason of its own, after it was checked
            }
        }
        if (sink_) {
            sink_->setLevel(tick, high);
        }
    }
    void finish(uint64_t tick) override {
        if (sink_) {
            sink_->finish(tick);
        }
    }
    void sync(uint64_t tick) override {
        if (sink_) {
            sink_->sync(tick);
        }
    }
    // A file that could not be created when the first block was written (its directory has
    // gone since the start) fails that block like a full disk.
    int failure() const override { return sink_ ? sink_->failure() : openFailure_; }
    std::string note() const override { return sink_ ? sink_->note() : openError_; }
    // openError_ is empty until an opening is tried, so a sink that was never used does not count
    // as failed.
    bool failed() const override { return sink_ ? sink_->failed() : !openError_.empty(); }

  private:
    std::string option_;
    bool opened_ = false;
    std::unique_ptr<pc::TapeSink> sink_;
    std::string openError_;
    int openFailure_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The tape log's file

// A reader of a FIFO that takes nothing for this long fails the log.
constexpr int LOG_READER_WAIT_MS = 2000;
// Bounds one wait, so the deadline is looked at about every 10 ms: some 200 waits before a stalled
// reader fails the log.
constexpr int LOG_POLL_SLICE_MS = 10;

// The stream's own descriptor and the first failure, which outlives the stream for the report.
struct LogFile {
    pc::UniqueFd fd;
    // Only a FIFO is left non-blocking, and only for one does writeLogFile wait when the
    // descriptor is full.
    bool pipe = false;
    // Empty means no failure so far; openTapeLogFile makes the string before the stream exists, so
    // it is not null in the callbacks.
    std::shared_ptr<std::string> failure;
};

// The stream calls this to empty its buffer. fopencookie wants the number of bytes taken, and 0
// rather than a negative value on an error, so a failure shows as a short count and its reason
// goes into log->failure.
ssize_t writeLogFile(void* cookie, const char* bytes, size_t size) {
    auto* log = static_cast<LogFile*>(cookie);
    if (!log->failure->empty()) {
        return 0; // a log with a hole in it would mislead: nothing more after a failure
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(LOG_READER_WAIT_MS);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(log->fd.get(), bytes + done, size - done);
        if (n > 0) {
            done += size_t(n);
            // The wait runs from the last progress, not from the start of the call: a reader that
            // takes a few bytes each second keeps the log going however long the whole write
            // lasts.
            deadline = Clock::now() + std::chrono::milliseconds(LOG_READER_WAIT_MS);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (full && log->pipe && Clock::now() < deadline) {
            // The result of poll does not matter: whether it is ready, timed out or interrupted,
            // the next write decides.
            struct pollfd p {
                log->fd.get(), POLLOUT, 0
            };
            (void)::poll(&p, 1, LOG_POLL_SLICE_MS);
            continue;
        }
        *log->failure = full ? "the program reading it took nothing for " +
                                   std::to_string(LOG_READER_WAIT_MS / 1000) + " seconds"
                       : n < 0 ? std::strerror(errno)
                               : "nothing could be written";
        return ssize_t(done);
    }
    return ssize_t(size);
}

int closeLogFile(void* cookie) {
    auto* log = static_cast<LogFile*>(cookie);
    // Taken out of its owner, so that deleting the log below does not close the same number a
    // second time.
    int fd = log->fd.release();
    // On Linux the descriptor is gone even after EINTR, so that is no failure. An earlier reason
    // is kept, as it is the first one that explains the log.
    if (::close(fd) != 0 && errno != EINTR && log->failure->empty()) {
        *log->failure = std::strerror(errno); // a file system that reports a failed write late
    }
    // The stream owned the LogFile; the failure string lives on through the caller's pointer.
    delete log;
    return 0;
}

} // namespace

std::string tapeFileOf(const std::string& option) {
    // Only the last '#' can start a suffix: "a#b#left" gives "a#b".
    size_t hash = option.rfind('#');
    struct stat st {};
    // A trailing '#' must be turned away here, because the digit test below is true for an empty
    // suffix. The stat of the whole name comes before the suffix is judged, so an existing file
    // called "mix#2" keeps its full name.
    if (hash == std::string::npos || hash == 0 || hash + 1 == option.size() ||
        ::stat(option.c_str(), &st) == 0) {
        return option;
    }
    std::string suffix = option.substr(hash + 1);
    // Makes "#LEFT" count like "#left". The parameter is unsigned because tolower is undefined for
    // negative values other than EOF.
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // Up to six digits are a suffix, so "#44100" is cut off, while "#1234567" stays part of the
    // name.
    bool number = suffix.size() <= 6 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
                      return std::isdigit(static_cast<unsigned char>(c));
                  });
    return number || suffix == "left" || suffix == "right" ? option.substr(0, hash) : option;
}

std::vector<std::pair<dev_t, ino_t>> filesTheRunReads(const Options& options) {
    std::vector<std::pair<dev_t, ino_t>> files;
    for (const NamedFile& in : inputsOf(options)) {
        // A terminal or a pipe has no stored contents that a save could overwrite. Standard input
        // redirected from a file does count.
        if (in.id.exists && S_ISREG(in.id.mode)) {
            files.emplace_back(in.id.device, in.id.inode);
        }
    }
    return files;
}

bool checkOutputsAgainstInputs(const Options& o, std::string& error) {
    const std::vector<NamedFile> inputs = inputsOf(o);
    std::vector<NamedFile> outputs;
    auto output = [&](const char* what, const std::string& path) {
        if (path.empty() || isLiveDevice(path)) {
            return true;
        }
        NamedFile file{what, path, identityOf(path)};
        // Leaving here also keeps the device out of outputs, so several outputs may all name
        // /dev/null.
        if (file.id.exists && S_ISCHR(file.id.mode)) {
            return true; // a device such as /dev/null: no file to destroy
        }
        // Adds the other file's name only when it is spelled differently, as through a link.
        auto as = [&](const NamedFile& other) {
            return other.path == path ? std::string() : " (" + other.path + ")";
        };
        for (const NamedFile& in : inputs) {
            if (in.id.exists && sameFile(in.id, file.id)) {
                error = std::string(what) + " " + path + ": that is the " + in.what + as(in) +
                        "; writing it would destroy it";
                return false;
            }
        }
        // This also catches files that do not exist yet: "out.wav" and "./out.wav" resolve to the
        // same place.
        for (const NamedFile& out : outputs) {
            if (sameFile(out.id, file.id)) {
                error = std::string(what) + " " + path + ": that is also the " + out.what +
                        as(out) + "; one would overwrite the other";
                return false;
            }
        }
        outputs.push_back(std::move(file));
        return true;
    };
    // The first conflict ends the chain, and the message is worded from the later output: a log on
    // the tape output's file gives "tape log ...: that is also the tape output". A printer option
    // starting with '|' is a command, so it is passed as empty and skipped.
    return output("tape output", tapeFileOf(o.tapeOut)) &&
           output("simulated cable's recording", tapeFileOf(o.parportSimOut)) &&
           output("capture", o.capture) && output("tape log", o.tapeLog) &&
           output("tape report", o.tapeReport) &&
           output("screen dump", o.screenDump) &&
           output("printer file", o.printer.rfind('|', 0) == 0 ? std::string() : o.printer);
}

std::unique_ptr<pc::TapeSink> openTapeOutputWhenUsed(const std::string& output,
                                                     std::string& error) {
    if (isLiveDevice(output)) {
        return pc::openTapeOutput(output, error);
    }
    std::string file = tapeFileOf(output);
    if (!recordable("tape output", file, error)) {
        return nullptr;
    }
    // The kind of recording and its rate are checked now, on a scratch file in a temporary
    // directory rather than on the user's file.
    ScratchDirectory scratch;
    // Without a scratch directory the check is left out, and an unusable kind or rate shows only
    // at the first level change.
    if (!scratch.path().empty()) {
        size_t slash = file.rfind('/');
        size_t dot = file.rfind('.');
        // The dot must come after the last slash: "out.d/tape" has no extension, "out.d/tape.wav"
        // has ".wav".
        std::string extension =
            dot != std::string::npos && (slash == std::string::npos || dot > slash)
                ? file.substr(dot)
                : "";
        // tapeFileOf returns the option or a leading part of it, so what follows file.size()
        // characters is exactly the suffix: "a.wav#22050" leaves "#22050".
        std::string suffix = output.substr(file.size()); // "#RATE", or nothing
        auto check = pc::openTapeOutput(scratch.path() + "/probe" + extension + suffix, error);
        check.reset();
        if (!check && !error.empty()) {
            // What stands before the first ": " is cut and the user's own file named instead; a
            // message without one is kept whole.
            size_t colon = error.find(": ");
            error = "tape output " + file + ": " +
                    (colon == std::string::npos ? error : error.substr(colon + 2));
            return nullptr;
        }
        error.clear();
    }
    // The sink is given the whole option, since opening it later needs the suffix as well as the
    // file.
    return std::make_unique<DeferredTapeSink>(output);
}

std::unique_ptr<pc::CaptureFile> openCaptureWhenUsed(const std::string& path,
                                                     std::shared_ptr<const std::string>& failure,
                                                     std::string& error) {
    if (!recordable("capture", path, error)) {
        return nullptr;
    }
    // One string with two holders: the capture gets it writable, the caller read-only, so the
    // reason can still be read once the capture is gone.
    auto shared = std::make_shared<std::string>();
    auto capture = pc::openCapture(path, shared, error);
    failure = shared;
    return capture;
}

pc::FilePtr openTapeLogFile(const std::string& path, std::shared_ptr<const std::string>& failure,
                            std::string& error) {
    // The returned nullptr converts to an empty FilePtr, so each refusal is a single return.
    auto fail = [&](const std::string& why) {
        error = "tape log " + path + ": " + why;
        return nullptr;
    };
    // Without waiting: a FIFO that no program reads is refused rather than waited for.
    pc::UniqueFd fd(::open(path.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.get() < 0) {
        // Saved at once, because the stat below may change errno.
        int why = errno;
        struct stat st {};
        bool exists = ::stat(path.c_str(), &st) == 0;
        // A non-blocking open for writing gives ENXIO for a FIFO without a reader and for a socket
        // alike, so the file's type picks the message.
        if (why == ENXIO && exists && S_ISFIFO(st.st_mode)) {
            return fail("a FIFO that no program reads (start its reader first)");
        }
        if (why == ENXIO && exists && S_ISSOCK(st.st_mode)) {
            return fail("is a socket");
        }
        return fail(std::strerror(why));
    }
    struct stat st {};
    // Asks about the descriptor, not the path, so the answer fits what was opened even if the name
    // has since changed hands.
    if (::fstat(fd.get(), &st) != 0) {
        return fail(std::strerror(errno));
    }
    // Owned by this function until fopencookie succeeds, then by the stream, whose closeLogFile
    // deletes it.
    auto* log = new LogFile{std::move(fd), S_ISFIFO(st.st_mode), std::make_shared<std::string>()};
    // The FIFO stays non-blocking, which the time limit in writeLogFile depends on; anything else
    // goes back to ordinary blocking writes.
    if (log->pipe) {
        // With the signal ignored, which holds for the whole process, write returns EPIPE and
        // writeLogFile records it.
        std::signal(SIGPIPE, SIG_IGN); // a reader that goes away fails the log, not the run
    } else {
        ::fcntl(log->fd.get(), F_SETFL, ::fcntl(log->fd.get(), F_GETFL) & ~O_NONBLOCK);
    }
    failure = log->failure;
    // The read and seek callbacks stay null: the stream can only be written, in order.
    cookie_io_functions_t functions{};
    functions.write = writeLogFile;
    functions.close = closeLogFile;
    std::FILE* stream = ::fopencookie(log, "w", functions);
    if (!stream) {
        int why = errno;
        delete log;
        failure.reset();
        return fail(std::strerror(why));
    }
    return pc::FilePtr(stream);
}

bool checkTapeReport(const std::string& path, std::string& error) {
    auto fail = [&](const std::string& why) {
        error = "tape report " + path + ": " + why;
        return false;
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode)) {
            // A device is written in place, so its directory needs no check.
            return ::access(path.c_str(), W_OK) == 0 ? true : fail(std::strerror(errno));
        }
        if (!S_ISREG(st.st_mode)) {
            // The page is written whole to a new file that then takes the name: a FIFO or a
            // socket would be replaced, not written to.
            return fail(S_ISDIR(st.st_mode)  ? "is a directory"
                        : S_ISFIFO(st.st_mode) ? "is a FIFO; the page is written to a file"
                        : S_ISSOCK(st.st_mode) ? "is a socket; the page is written to a file"
                                               : "is not a regular file");
        }
        // Replacing a name needs rights on the directory only, so without this test a
        // write-protected page would be accepted.
        if (::access(path.c_str(), W_OK) != 0) {
            return fail(std::strerror(errno));
        }
    }
    // The new page is made beside the file the name reaches.
    char* target = ::realpath(path.c_str(), nullptr);
    // If the path is a link to /srv/r.html, it is /srv that must take the new file. For a page not
    // there yet realpath fails, and the path itself is used.
    std::string reached = target ? std::string(target) : path;
    std::free(target);
    // Creating an entry takes search permission on the directory as well as write permission.
    if (::access(directoryOf(reached).c_str(), W_OK | X_OK) != 0) {
        return fail("cannot be created (" + std::string(std::strerror(errno)) + ")");
    }
    return true;
}

} // namespace frontend
