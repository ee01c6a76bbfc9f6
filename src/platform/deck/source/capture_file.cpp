/*
 * Gathers samples in memory and passes them in blocks to libsndfile, which encodes them and calls
 * back into File to store the bytes. A failed store leaves its errno in File::err; fail() then
 * puts the reason into the shared string and sets stopped_, after which write() returns at once.
 * The destructor stores the last partial block before it closes anything.
 */
#include "platform/deck/source/capture_file.h"

#include "platform/pc/unique_fd.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc {
namespace {

// Samples written at once: about 0.2 s at 44.1 kHz.
constexpr size_t PENDING_SAMPLES = 8192;

} // namespace

// libsndfile writes through the descriptor, so that a failed write keeps its errno.
struct CaptureFile::File {
    UniqueFd fd;
    // Once nonzero, write() below stores nothing more.
    int err = 0;
    SNDFILE* sound = nullptr;

    static sf_count_t length(void* data) {
        struct stat st {};
        return ::fstat(static_cast<File*>(data)->fd.get(), &st) == 0 ? sf_count_t(st.st_size) : 0;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* data) {
        return sf_count_t(::lseek(static_cast<File*>(data)->fd.get(), off_t(offset), whence));
    }
    static sf_count_t read(void* buffer, sf_count_t count, void* data) {
        ssize_t got = ::read(static_cast<File*>(data)->fd.get(), buffer, size_t(count));
        return got < 0 ? 0 : sf_count_t(got);
    }
    static sf_count_t write(const void* bytes, sf_count_t count, void* data) {
        auto* file = static_cast<File*>(data);
        sf_count_t done = 0;
        while (done < count && file->err == 0) {
            ssize_t n = ::write(file->fd.get(), static_cast<const char*>(bytes) + done,
                                size_t(count - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A write that stores nothing sets no errno, so EIO stands for it.
                file->err = n < 0 ? errno : EIO;
                break;
            }
            done += n;
        }
        return done;
    }
    static sf_count_t tell(void* data) {
        return sf_count_t(::lseek(static_cast<File*>(data)->fd.get(), 0, SEEK_CUR));
    }
};

CaptureFile::CaptureFile(std::string path, int format, std::shared_ptr<std::string> failure)
    : path_(std::move(path)), format_(format), failure_(std::move(failure)) {
    pending_.reserve(PENDING_SAMPLES);
}

CaptureFile::~CaptureFile() {
    // The order matters: the last samples need the open sound handle, and sf_close still writes
    // through the descriptor, which therefore closes last.
    flush();
    if (file_ && file_->sound) {
        sf_close(file_->sound);
        if (file_->err != 0 && !stopped_) {
            fail(file_->err); // the header's last rewrite
        }
    }
    // release() keeps UniqueFd from closing the descriptor a second time. close can be the first
    // to report a failed write, so its result counts too.
    if (file_ && file_->fd.get() >= 0 && ::close(file_->fd.release()) != 0 && errno != EINTR &&
        !stopped_) {
        fail(errno);
    }
}

void CaptureFile::fail(int err) {
    stopped_ = true;
    // Only the first reason is kept; an empty string means no failure so far.
    if (failure_ && failure_->empty()) {
        *failure_ = std::strerror(err);
    }
}

void CaptureFile::write(const float* samples, size_t count, uint32_t rate) {
    if (stopped_) {
        return;
    }
    if (!file_) {
        file_ = std::make_unique<File>();
        file_->fd.reset(
            ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
        if (file_->fd.get() < 0) {
            fail(errno);
            return;
        }
        static SF_VIRTUAL_IO io = {File::length, File::seek, File::read, File::write, File::tell};
        SF_INFO info{};
        // The rate is fixed by the first call, so a capture has to keep to one rate.
        info.samplerate = int(rate);
        info.channels = 1;
        info.format = format_;
        file_->sound = sf_open_virtual(&io, SFM_WRITE, &info, file_.get());
        if (!file_->sound) {
            fail(file_->err != 0 ? file_->err : EIO);
            return;
        }
    }
    while (count > 0) {
        // With 8000 samples pending and 500 arriving, 192 fill the block, flush() empties it and
        // the other 308 start the next.
        const size_t n = std::min(count, PENDING_SAMPLES - pending_.size());
        pending_.insert(pending_.end(), samples, samples + n);
        samples += n;
        count -= n;
        if (pending_.size() == PENDING_SAMPLES) {
            flush();
        }
    }
}

void CaptureFile::flush() {
    if (stopped_ || pending_.empty() || !file_ || !file_->sound) {
        // Emptied even when nothing can be written, so that the loop in write() finds room again.
        pending_.clear();
        return;
    }
    const sf_count_t wrote =
        sf_writef_float(file_->sound, pending_.data(), sf_count_t(pending_.size()));
    // With one channel a frame is one sample, so the two counts compare directly.
    if (wrote != sf_count_t(pending_.size()) || file_->err != 0) {
        fail(file_->err != 0 ? file_->err : EIO);
    }
    pending_.clear();
}

} // namespace pc
