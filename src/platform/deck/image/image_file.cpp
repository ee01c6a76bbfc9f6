#include "platform/deck/image/image_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pc {

ImageFile::ImageFile(UniqueFd fd, ImageKind kind) : fd_(std::move(fd)) {
    struct stat st {};
    regular_ = fd_.get() >= 0 && ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
    const std::vector<uint8_t> header = ImageBlocks::fileHeader(kind);
    if (put(header, 0)) {
        settledEnd_ = header.size();
    }
}

bool ImageFile::put(const std::vector<uint8_t>& bytes, uint64_t at) {
    const uint8_t* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::pwrite(fd_.get(), data, left, off_t(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failure_ = n < 0 ? errno : ENOSPC; // a write that stores nothing: a full disk
            return false;
        }
        data += n;
        left -= size_t(n);
        at += uint64_t(n);
    }
    return true;
}

void ImageFile::cutBack(uint64_t length) {
    // The host's reason for the failure stays the one given; a device has nothing to cut.
    if (regular_) {
        (void)::ftruncate(fd_.get(), off_t(length));
    }
}

void ImageFile::write(const std::vector<uint8_t>& settled, const std::vector<uint8_t>& tail,
                      size_t tailHead) {
    if (failure_ != 0 || fd_.get() < 0) {
        return;
    }
    const uint64_t end = settledEnd_ + tailLength_;
    std::vector<uint8_t> bytes = settled;
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    if (!put(bytes, settledEnd_)) {
        // Written over the tail's head, which was whole: the same blocks again, now settled or
        // still in the tail. Blocks of the same length differ only in their fields' values, so
        // whatever mix of the two is there is whole; of another length, they are lost.
        const size_t again = settled.empty() ? tailHead : settled.size();
        cutBack(settledEnd_ + (again == tailHead_ ? again : 0));
        return;
    }
    settledEnd_ += settled.size();
    tailLength_ = tail.size();
    tailHead_ = tailHead;
    if (settledEnd_ + tailLength_ < end && regular_ &&
        ::ftruncate(fd_.get(), off_t(settledEnd_ + tailLength_)) != 0) {
        failure_ = errno;
    }
}

void ImageFile::close() {
    if (fd_.get() >= 0 && ::close(fd_.release()) != 0 && failure_ == 0) {
        failure_ = errno;
    }
}

} // namespace pc
