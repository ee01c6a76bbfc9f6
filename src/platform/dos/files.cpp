// DOS files by handle over host file descriptors: open, create, read, write, seek and close.
#include "platform/dos/dos.h"
#include "platform/dos/fs.h"
#include "platform/dos/internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

namespace dos {
namespace fs {
namespace {

// Handles 0 to 4 are DOS's own devices; the program gets 5 to 19, as DOS's default of 20 open
// files per process allows.
constexpr uint16_t FIRST_FILE_HANDLE = 5;
constexpr uint16_t HANDLE_COUNT = 20;

// An owned host descriptor of an open DOS file.
class HostFile {
  public:
    explicit HostFile(UniqueFd fd) : fd_(std::move(fd)) {}
    int fd() const { return fd_.get(); }
    // Closes now; the errno of a failed close, else 0.
    int close() {
        int result = ::close(fd_.release());
        return result == 0 ? 0 : errno;
    }

  private:
    UniqueFd fd_;
};

struct OpenFile {
    std::optional<HostFile> file;
    uint8_t drive = 0;
    bool canRead = false;
    bool canWrite = false;
};

std::array<OpenFile, HANDLE_COUNT> handles;

OpenFile* fileFor(uint16_t handle) {
    if (handle < FIRST_FILE_HANDLE || handle >= HANDLE_COUNT || !handles[handle].file) {
        return nullptr;
    }
    return &handles[handle];
}

// Opens a host file as a DOS file: only regular files (a device is never opened, a pipe never
// waited on), and, as in DOS, a read-only file is not written nor a hidden one replaced. Every
// open stays inside the drive. A create makes a new file only where no entry is (it never
// follows a link to make one); a file that is there already is checked, then opened and
// truncated, the very file that was checked.
Outcome openHost(const Target& target, int flags, mode_t mode, bool creating,
                 std::optional<HostFile>& out) {
    const uint8_t drive = target.dir.drive;
    const std::string path = relativeOf(target);
    constexpr int OPEN_FLAGS = O_NOCTTY | O_NONBLOCK;
    UniqueFd fd;
    if (creating) {
        fd = UniqueFd(openUnder(drive, path, O_RDWR | O_CREAT | O_EXCL | OPEN_FLAGS, mode));
        if (fd.get() < 0 && fd.get() != -EEXIST) {
            return outcomeFor(-fd.get(), ERROR_FILE_NOT_FOUND, true);
        }
    }
    if (fd.get() < 0) {
        UniqueFd probe(openUnder(drive, path, O_PATH));
        if (probe.get() < 0) {
            if (creating && probe.get() == -ENOENT) {
                return {ERROR_ACCESS_DENIED, 0}; // a link to nothing: never made through it
            }
            return outcomeFor(-probe.get(), ERROR_FILE_NOT_FOUND, creating);
        }
        struct stat existing {};
        if (::fstat(probe.get(), &existing) != 0) {
            return outcomeFor(errno, ERROR_FILE_NOT_FOUND, creating);
        }
        bool writing = creating || (flags & O_ACCMODE) != O_RDONLY;
        bool hidden = !target.hostName.empty() && target.hostName[0] == '.';
        if (!S_ISREG(existing.st_mode) || (writing && isReadOnly(probe.get(), existing.st_mode)) ||
            (creating && hidden)) {
            return {ERROR_ACCESS_DENIED, 0};
        }
        int access = creating ? O_RDWR : (flags & O_ACCMODE);
        fd = UniqueFd(openUnder(drive, path, access | OPEN_FLAGS));
        if (fd.get() < 0) {
            return outcomeFor(-fd.get(), ERROR_FILE_NOT_FOUND, creating);
        }
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != existing.st_dev ||
            opened.st_ino != existing.st_ino) {
            return {ERROR_ACCESS_DENIED, 0}; // replaced between the check and the open
        }
        if (creating && ::ftruncate(fd.get(), 0) != 0) {
            return outcomeFor(errno, ERROR_FILE_NOT_FOUND, true);
        }
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {ERROR_ACCESS_DENIED, 0};
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    out.emplace(std::move(fd));
    return {};
}

uint16_t freeHandle() {
    for (uint16_t h = FIRST_FILE_HANDLE; h < HANDLE_COUNT; ++h) {
        if (!handles[h].file) {
            return h;
        }
    }
    return 0;
}

// Opens or creates the file a path names into a new handle.
uint16_t openHandle(const char* path, bool creating, int flags, mode_t mode, uint16_t& handle) {
    uint16_t slot = freeHandle();
    if (slot == 0) {
        return ERROR_TOO_MANY_OPEN_FILES;
    }
    uint8_t drive = driveOf(path);
    const char* operation = creating ? "create" : "open";
    bool writing = creating || (flags & O_ACCMODE) != O_RDONLY;
    std::optional<HostFile> opened;
    bool ignored = false;
    uint16_t error = carryOut(
        {operation, drive, writing, DEVICE_AREA_DIRECTORY},
        [&]() -> Outcome {
            Target target;
            Outcome found = resolveTarget(path, LastPart::Name, target);
            if (found.error || found.fault) {
                if (creating && found.error == ERROR_FILE_NOT_FOUND) {
                    found.error = ERROR_PATH_NOT_FOUND; // no name that can be created
                }
                return found;
            }
            if (!creating && target.hostName.empty()) {
                return {ERROR_FILE_NOT_FOUND, 0};
            }
            if (int e = injectedFault(operation)) {
                return outcomeFor(e, ERROR_FILE_NOT_FOUND, creating);
            }
            return openHost(target, flags, mode, creating, opened);
        },
        ignored);
    if (ignored) {
        // An ignored fault leaves nothing open: report what DOS finds on an unreadable disk.
        return creating ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    }
    if (error != ERROR_NONE) {
        return error;
    }
    handles[slot].file = std::move(opened);
    handles[slot].drive = drive;
    handles[slot].canRead = (flags & O_ACCMODE) != O_WRONLY;
    handles[slot].canWrite = (flags & O_ACCMODE) != O_RDONLY;
    handle = slot;
    return ERROR_NONE;
}

} // namespace

void resetHandles() {
    for (OpenFile& file : handles) {
        file = OpenFile{};
    }
}

} // namespace fs

using namespace fs;

uint16_t openFile(const char* path, uint8_t mode, uint16_t& handle) {
    checkBreak();
    static constexpr int FLAGS[] = {O_RDONLY, O_WRONLY, O_RDWR};
    uint8_t access = mode & 0x07; // the sharing bits above have no meaning here
    if (access > OPEN_READ_WRITE) {
        return ERROR_INVALID_ACCESS;
    }
    return openHandle(path, false, FLAGS[access], 0, handle);
}

uint16_t createFile(const char* path, uint8_t attributes, uint16_t& handle) {
    checkBreak();
    if (attributes & (ATTR_VOLUME | ATTR_DIRECTORY)) {
        return ERROR_ACCESS_DENIED;
    }
    mode_t mode = (attributes & ATTR_READ_ONLY) ? 0444 : 0666;
    return openHandle(path, true, O_RDWR, mode, handle);
}

uint16_t readFile(uint16_t handle, void* buffer, uint16_t count, uint16_t& bytesRead) {
    checkBreak();
    bytesRead = 0;
    OpenFile* file = fileFor(handle);
    if (file == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (!file->canRead) {
        return ERROR_ACCESS_DENIED;
    }
    bool ignored = false;
    return carryOut(
        {"read", file->drive, false, DEVICE_AREA_DATA},
        [&]() -> Outcome {
            if (int e = injectedFault("read")) {
                return outcomeFor(e, ERROR_FILE_NOT_FOUND);
            }
            auto* bytes = static_cast<uint8_t*>(buffer);
            while (bytesRead < count) {
                ssize_t n = ::read(file->file->fd(), bytes + bytesRead, size_t(count - bytesRead));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    return outcomeFor(errno, ERROR_FILE_NOT_FOUND);
                }
                if (n == 0) {
                    break; // end of the file
                }
                bytesRead = uint16_t(bytesRead + n);
            }
            return {};
        },
        ignored);
}

uint16_t writeFile(uint16_t handle, const void* buffer, uint16_t count, uint16_t& bytesWritten) {
    checkBreak();
    bytesWritten = 0;
    OpenFile* file = fileFor(handle);
    if (file == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (!file->canWrite) {
        return ERROR_ACCESS_DENIED;
    }
    bool ignored = false;
    return carryOut(
        {"write", file->drive, true, DEVICE_AREA_DATA},
        [&]() -> Outcome {
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            int injected = injectedFault("write");
            while (bytesWritten < count) {
                ssize_t n = -1;
                if (injected) {
                    errno = injected;
                } else {
                    n = ::write(file->file->fd(), bytes + bytesWritten,
                                size_t(count - bytesWritten));
                }
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0 && (errno == ENOSPC || errno == EDQUOT)) {
                    break; // the disk is full: a short write, as DOS reports it
                }
                if (n < 0) {
                    return outcomeFor(errno, ERROR_FILE_NOT_FOUND);
                }
                bytesWritten = uint16_t(bytesWritten + n);
            }
            return {};
        },
        ignored); // an ignored fault reports what was really written
}

uint16_t seekFile(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position) {
    checkBreak();
    OpenFile* file = fileFor(handle);
    if (file == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (origin > SEEK_FROM_END) {
        return ERROR_INVALID_FUNCTION;
    }
    int fd = file->file->fd();
    off_t base = 0;
    if (origin == SEEK_FROM_CURRENT) {
        base = ::lseek(fd, 0, SEEK_CUR);
    } else if (origin == SEEK_FROM_END) {
        struct stat st {};
        base = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    }
    // From the start the offset is an unsigned 32-bit position, as in DOS.
    off_t target = origin == SEEK_FROM_START ? off_t(uint32_t(offset)) : base + offset;
    if (base < 0 || target < 0 || target > off_t(UINT32_MAX)) {
        return ERROR_INVALID_FUNCTION;
    }
    bool ignored = false;
    uint16_t error = carryOut(
        {"seek", file->drive, false, DEVICE_AREA_DATA},
        [&]() -> Outcome {
            if (int e = injectedFault("seek")) {
                return outcomeFor(e, ERROR_FILE_NOT_FOUND);
            }
            if (::lseek(fd, target, SEEK_SET) < 0) {
                return outcomeFor(errno, ERROR_FILE_NOT_FOUND);
            }
            return {};
        },
        ignored);
    if (error == ERROR_NONE) {
        position = uint32_t(::lseek(fd, 0, SEEK_CUR));
    }
    return error;
}

uint16_t closeFile(uint16_t handle) {
    checkBreak();
    OpenFile* file = fileFor(handle);
    if (file == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    bool ignored = false;
    bool closed = false;
    uint16_t error = carryOut(
        {"close", file->drive, true, DEVICE_AREA_DIRECTORY},
        [&]() -> Outcome {
            if (int e = injectedFault("close")) {
                return outcomeFor(e, ERROR_INVALID_HANDLE);
            }
            if (closed) {
                return {};
            }
            closed = true;
            int e = file->file->close();
            return e == 0 || e == EINTR ? Outcome{} : outcomeFor(e, ERROR_INVALID_HANDLE);
        },
        ignored);
    *file = OpenFile{}; // the handle is free whatever the answer
    return error;
}

} // namespace dos
