// The real parallel port through the kernel's ppdev interface (/dev/parportN).
#include "platform/deck/cable/port.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc {
namespace {

int hostOpen(const char* path, int flags) {
    return ::open(path, flags);
}
int hostIoctl(int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
}
int hostClose(int fd) {
    return ::close(fd);
}

// The group that owns the device node, by name where it has one.
std::string groupOf(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) {
        return "lp";
    }
    char buffer[4096];
    struct group entry {};
    struct group* found = nullptr;
    if (getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found) {
        return found->gr_name;
    }
    return std::to_string(st.st_gid);
}

class PpdevPort : public ParallelPort {
  public:
    PpdevPort(int fd, const PpdevCalls& calls) : fd_(fd), calls_(calls) {}
    ~PpdevPort() override {
        // Closing alone would release the claim as well (the kernel does so for a process that
        // dies without getting here); the release comes first all the same.
        calls_.ioctl(fd_, PPRELEASE, nullptr);
        calls_.close(fd_);
    }
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    uint8_t readStatus() override {
        unsigned char status = 0;
        if (calls_.ioctl(fd_, PPRSTATUS, &status) != 0) {
            return last_; // a port taken away from under us: the line stands
        }
        last_ = status;
        return status;
    }
    void writeData(uint8_t value) override {
        unsigned char data = value;
        calls_.ioctl(fd_, PPWDATA, &data);
    }

  private:
    int fd_;
    const PpdevCalls& calls_;
    uint8_t last_ = 0;
};

} // namespace

const PpdevCalls& hostPpdevCalls() {
    static const PpdevCalls calls{hostOpen, hostIoctl, hostClose};
    return calls;
}

std::unique_ptr<ParallelPort> openPpdevPort(const std::string& device, std::string& error,
                                            const PpdevCalls& calls) {
    auto fail = [&](const std::string& why) {
        error = "parallel port " + device + ": " + why;
        return nullptr;
    };
    int fd = calls.open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        switch (e) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return fail("no such device");
        case EACCES:
        case EPERM:
            return fail("no permission (the group " + groupOf(device) +
                        " may use it: sudo usermod -aG " + groupOf(device) +
                        " $USER, then log in again)");
        case EISDIR:
            return fail("not a parallel port (a directory)");
        default:
            return fail(std::strerror(e));
        }
    }
    auto refuse = [&](const std::string& why) {
        calls.close(fd);
        return fail(why);
    };
    // A node with no port behind it answers ENODEV; anything but a ppdev node, "not a terminal".
    unsigned int modes = 0;
    if (calls.ioctl(fd, PPGETMODES, &modes) != 0) {
        int e = errno;
        return refuse(e == ENODEV ? "no such device (no port behind it: is the parport_pc module "
                                    "loaded?)"
                                  : "not a parallel port");
    }
    // Exclusive: a shared claim would wait for as long as another driver holds the port, and the
    // printer driver could take it between two of our accesses.
    if (calls.ioctl(fd, PPEXCL, nullptr) != 0) {
        return refuse("not a parallel port");
    }
    if (calls.ioctl(fd, PPCLAIM, nullptr) != 0) {
        int e = errno;
        if (e == EBUSY || e == ENXIO) {
            return refuse("busy (another driver or program uses it; the printer driver is "
                          "unloaded with sudo rmmod lp)");
        }
        return refuse(std::string("cannot be claimed (") + std::strerror(e) + ")");
    }
    return std::make_unique<PpdevPort>(fd, calls);
}

} // namespace pc
