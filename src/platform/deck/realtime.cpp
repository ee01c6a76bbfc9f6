#include "platform/deck/realtime.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mman.h>

namespace pc {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// Above ordinary programs, below the kernel's own real-time threads (which run at 50).
constexpr int FIFO_PRIORITY = 20;

bool schedulingAllowed = false;
bool entered = false;
int savedPolicy = SCHED_OTHER;
sched_param savedParam{};

bool enterFifo() {
    savedPolicy = sched_getscheduler(0);
    if (savedPolicy < 0 || sched_getparam(0, &savedParam) != 0) {
        return false;
    }
    sched_param param{};
    param.sched_priority = FIFO_PRIORITY;
    // The kernel still keeps a share of every second for other programs (its real-time
    // throttling), so a read that waits for ever does not lock up the machine.
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

void leaveFifo() {
    sched_setscheduler(0, savedPolicy, &savedParam);
}

} // namespace

std::string prepareRealTime() {
    std::string missing;
    if (SANITIZED) {
        missing = "memory is not locked (a sanitizer build)";
    } else if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
        missing = std::string("memory cannot be locked (") + std::strerror(errno) + ")";
    }
    if (enterFifo()) {
        leaveFifo();
        schedulingAllowed = true;
    } else {
        std::string why = std::strerror(errno);
        missing +=
            (missing.empty() ? "" : "; ") + std::string("no real-time scheduling (") + why + ")";
    }
    if (missing.empty()) {
        return "";
    }
    return "the parallel port runs without all its real-time measures: " + missing +
           "; the tape timing may jitter under load";
}

void enterRealTime() {
    if (schedulingAllowed && !entered) {
        entered = enterFifo();
    }
}

void leaveRealTime() {
    if (entered) {
        leaveFifo();
        entered = false;
    }
}

} // namespace pc
