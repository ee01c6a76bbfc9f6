// Host files opened under a drive's directory: every step of a path stays inside the drive's
// tree. The kernel's openat2 with RESOLVE_BENEATH does this where it exists; without it, or for an
// absolute link that points back into the tree (which openat2 refuses), the path is walked one
// component at a time from the drive's directory with O_NOFOLLOW, each link read and resolved
// here, with ".." never above the drive's directory.
#include "platform/dos/fs.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

namespace dos::fs {
namespace {

constexpr int MAX_LINKS = 40; // as the kernel allows in one resolution

bool kernelResolver = true;

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string part = path.substr(at, end - at);
        if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        at = end + 1;
    }
    return parts;
}

int fail() {
    return -errno;
}

int openWithKernel(int rootFd, const std::string& relative, int flags, mode_t mode) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd =
        ::syscall(SYS_openat2, rootFd, relative.empty() ? "." : relative.c_str(), &how, sizeof how);
    return fd >= 0 ? int(fd) : fail();
#else
    (void)rootFd, (void)relative, (void)flags, (void)mode;
    return -ENOSYS;
#endif
}

// The remaining components of an absolute link target under one of the forms of the drive's
// directory; false when it leads elsewhere.
bool underRoot(const std::vector<std::vector<std::string>>& rootForms,
               std::vector<std::string>& target) {
    for (const std::vector<std::string>& form : rootForms) {
        if (form.size() <= target.size() && std::equal(form.begin(), form.end(), target.begin())) {
            target.erase(target.begin(), target.begin() + std::ptrdiff_t(form.size()));
            return true;
        }
    }
    return false;
}

int openByWalking(int rootFd, const std::vector<std::vector<std::string>>& rootForms,
                  const std::string& relative, int flags, mode_t mode) {
    std::vector<UniqueFd> dirs; // from the drive's directory down to where the walk is
    dirs.emplace_back(::openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dirs.back().get() < 0) {
        return fail();
    }
    std::vector<std::string> first = components(relative);
    std::deque<std::string> todo(first.begin(), first.end());
    int links = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == "..") {
            if (dirs.size() == 1) {
                return -EXDEV;
            }
            dirs.pop_back();
            continue;
        }
        const bool last = todo.empty();
        const int dirFd = dirs.back().get();
        struct stat st {};
        if (::fstatat(dirFd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (last && errno == ENOENT && (flags & O_CREAT)) {
                int fd = ::openat(dirFd, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
                return fd >= 0 ? fd : fail();
            }
            return fail();
        }
        if (S_ISLNK(st.st_mode) && !(last && (flags & (O_NOFOLLOW | O_EXCL)))) {
            if (++links > MAX_LINKS) {
                return -ELOOP;
            }
            std::array<char, PATH_MAX> buffer{};
            ssize_t n = ::readlinkat(dirFd, part.c_str(), buffer.data(), buffer.size() - 1);
            if (n <= 0 || size_t(n) >= buffer.size() - 1) {
                return n < 0 ? fail() : n == 0 ? -ENOENT : -ENAMETOOLONG;
            }
            std::string target(buffer.data(), size_t(n));
            std::vector<std::string> parts = components(target);
            if (target[0] == '/') {
                if (!underRoot(rootForms, parts)) {
                    return -EXDEV;
                }
                dirs.resize(1);
            }
            todo.insert(todo.begin(), parts.begin(), parts.end());
            continue;
        }
        if (last) {
            // O_NOFOLLOW: a name that has become a link since is refused, not followed.
            int fd = ::openat(dirFd, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
            return fd >= 0 ? fd : fail();
        }
        if (!S_ISDIR(st.st_mode)) {
            return -ENOTDIR;
        }
        UniqueFd next(::openat(dirFd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            return fail();
        }
        dirs.push_back(std::move(next));
    }
    int fd = ::openat(dirs.back().get(), ".", flags | O_CLOEXEC, mode);
    return fd >= 0 ? fd : fail();
}

} // namespace

void useKernelResolver(bool on) {
    kernelResolver = on;
}

int openBeneath(const std::string& rootDir, const std::string& realRoot,
                const std::string& relative, int flags, mode_t mode) {
    if (realRoot.empty()) {
        // The host's own root: names resolve as everywhere on the host.
        std::string path = relative.empty()        ? rootDir
                           : rootDir.back() == '/' ? rootDir + relative
                                                   : rootDir + "/" + relative;
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        return fd >= 0 ? fd : fail();
    }
    UniqueFd root(::open(rootDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        return fail();
    }
    if (kernelResolver) {
        int fd = openWithKernel(root.get(), relative, flags, mode);
        // EXDEV: a way out, or an absolute link, which the walk may find to point inside.
        if (fd >= 0 || (fd != -ENOSYS && fd != -EXDEV && fd != -EPERM && fd != -E2BIG)) {
            return fd;
        }
    }
    return openByWalking(root.get(), {components(realRoot), components(rootDir)}, relative, flags,
                         mode);
}

} // namespace dos::fs
