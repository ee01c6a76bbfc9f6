/*
 * Opens a recording's file and writes to it at given offsets, handing failures back as errno
 * values.
 */
#include "platform/deck/sink/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pc {

UniqueFd createRecordingFile(const std::string& path, std::string& error, int* hostError) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        // Copied at once, since building the message may itself change errno.
        const int err = errno;
        if (hostError) {
            *hostError = err;
        }
        error = std::string("cannot create the file (") + std::strerror(err) + ")";
    }
    return fd;
}

int writeAllAt(int fd, const uint8_t* data, size_t length, off_t at) {
    while (length > 0) {
        // May store fewer bytes than asked: if 4 of 10 go in at offset 100, the next turn writes 6
        // at 104.
        ssize_t n = ::pwrite(fd, data, length, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return ENOSPC;
        }
        data += n;
        length -= size_t(n);
        at += n;
    }
    return 0;
}

} // namespace pc
