#include "platform/deck/sink/image_file.h"

#include "platform/deck/sink/recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pc {

ImageFile::ImageFile(UniqueFd fd, const std::vector<uint8_t>& header) : fd_(std::move(fd)) {
    struct stat st {};
    regular_ = fd_.get() >= 0 && ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (put(header, 0)) {
        settledEnd_ = header.size();
    }
}

bool ImageFile::put(const std::vector<uint8_t>& bytes, uint64_t at) {
    failure_ = writeAllAt(fd_.get(), bytes.data(), bytes.size(), off_t(at));
    return failure_ == 0;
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
