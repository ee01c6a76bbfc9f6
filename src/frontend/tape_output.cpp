/*
 * Checks a tape output option up front and puts off opening a real file until the line is first
 * driven. A live device is opened straight away; for a file, the checks cover the path, a clash
 * with the tape input and, through a scratch file, the option's format. What comes back then is a
 * wrapper that holds the option string, opens the real sink on its first level change and forwards
 * to it from then on.
 */
#include "frontend/tape_output.h"

#include "platform/deck/open.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace frontend {
namespace {

// The file part of a tape option ("FILE#CHANNEL", "FILE#RATE").
std::string fileOf(const std::string& option) {
    size_t hash = option.rfind('#');
    return hash == std::string::npos ? option : option.substr(0, hash);
}

bool isLiveDevice(const std::string& option) {
    return option.rfind("audio:", 0) == 0;
}

// A bare name gives ".", "/a.wav" gives "/" because cutting at the slash would leave nothing, and
// "/tmp/a.wav" gives "/tmp".
std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

class DeferredTapeSink : public pc::TapeSink {
  public:
    explicit DeferredTapeSink(std::string option) : option_(std::move(option)) {}
    void setLevel(uint64_t tick, bool high) override {
        if (!opened_) {
            // Set before the attempt, so an open that fails is not tried again at the next level
            // change; sink_ stays null and later levels are dropped.
            opened_ = true;
            std::string error;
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
        // Without a level change there is no sink, so a run that never drove the line ends here
        // without touching the file.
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
    bool failed() const override { return sink_ ? sink_->failed() : !openError_.empty(); }

  private:
    std::string option_;
    bool opened_ = false;
    std::unique_ptr<pc::TapeSink> sink_;
    std::string openError_;
    int openFailure_ = 0;
};

} // namespace

std::unique_ptr<pc::TapeSink> openTapeOutputWhenUsed(const std::string& output,
                                                     const std::string& input, std::string& error) {
    if (isLiveDevice(output)) {
        return pc::openTapeOutput(output, error);
    }
    std::string file = fileOf(output);
    struct stat out {};
    if (stat(file.c_str(), &out) == 0) {
        struct stat in {};
        // Device and inode are compared rather than names, so a link or another spelling of the
        // same path is caught too.
        if (!input.empty() && !isLiveDevice(input) && stat(fileOf(input).c_str(), &in) == 0 &&
            in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            error = "tape output " + file + ": that is the tape input; writing it would destroy it";
            return nullptr;
        }
        if (S_ISDIR(out.st_mode) || access(file.c_str(), W_OK) != 0) {
            error = "tape output " + file + ": cannot be written" +
                    (S_ISDIR(out.st_mode) ? std::string(" (a directory)") : "");
            return nullptr;
        }
    } else if (access(directoryOf(file).c_str(), W_OK) != 0) {
        error = "tape output " + file + ": cannot be created (" + std::strerror(errno) + ")";
        return nullptr;
    }
    // The kind of recording and its rate are checked now, on a scratch file in a temporary
    // directory rather than on the user's file.
    char scratch[] = "/tmp/korvin-out-XXXXXX";
    if (mkdtemp(scratch)) {
        // The probe keeps the file's extension and the option's suffix: "take.wav#2" is tried as
        // "probe.wav#2" in the scratch directory.
        std::string probe =
            std::string(scratch) + "/probe" +
            (file.rfind('.') != std::string::npos ? file.substr(file.rfind('.')) : "");
        std::string suffix = output.size() > file.size() ? output.substr(file.size()) : "";
        auto check = pc::openTapeOutput(probe + suffix, error);
        // The sink goes before its file and the file before the directory, as rmdir removes only
        // an empty one.
        check.reset();
        unlink(probe.c_str());
        rmdir(scratch);
        if (!check && !error.empty()) {
            size_t colon = error.find(": ");
            error = "tape output " + file + ": " +
                    (colon == std::string::npos ? error : error.substr(colon + 2));
            return nullptr;
        }
        error.clear();
    }
    return std::make_unique<DeferredTapeSink>(output);
}

} // namespace frontend
