#include "platform/deck/cable/realtime.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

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
constexpr int HIGHEST_NICE = -20;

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
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

void leaveFifo() {
    sched_setscheduler(0, savedPolicy, &savedParam);
}

// The kernel's real-time throttling: a real-time program that runs without a pause is stopped
// for the rest of each period once it has used its share (by default 50 ms of every second).
// Reading a block runs without a pause for minutes, so the real-time class would cut every
// block it reads into pieces. It is used only where the throttling is off.
bool throttled(std::string& why) {
    long runtime = 0;
    long period = 0;
    std::ifstream("/proc/sys/kernel/sched_rt_runtime_us") >> runtime;
    std::ifstream("/proc/sys/kernel/sched_rt_period_us") >> period;
    if (runtime < 0 || (period > 0 && runtime >= period)) {
        return false;
    }
    why = "the kernel's real-time throttling (kernel.sched_rt_runtime_us = " +
          std::to_string(runtime) + " of " + std::to_string(period) + ") would stop a block for " +
          std::to_string((period - runtime) / 1000) + " ms of every second";
    return true;
}

} // namespace

std::string prepareRealTime() {
    std::string missing;
    auto add = [&](const std::string& what) { missing += (missing.empty() ? "" : "; ") + what; };
    if (SANITIZED) {
        add("memory is not locked (a sanitizer build)");
    } else {
        // Under a limit on locked memory, locking what is still to come would make allocations
        // fail once it is reached: then only what is there now is locked.
        rlimit limit{};
        bool unlimited = geteuid() == 0 || (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 &&
                                            limit.rlim_cur == RLIM_INFINITY);
        if (mlockall(unlimited ? MCL_CURRENT | MCL_FUTURE : MCL_CURRENT) != 0) {
            add(std::string("memory cannot be locked (") + std::strerror(errno) + ")");
        } else if (!unlimited) {
            add("memory allocated from now on is not locked (a limit on locked memory)");
        }
    }
    std::string why;
    if (throttled(why)) {
        add("no real-time scheduling: " + why);
    } else if (enterFifo()) {
        leaveFifo();
        schedulingAllowed = true;
    } else {
        add(std::string("no real-time scheduling (") + std::strerror(errno) + ")");
    }
    if (!schedulingAllowed && setpriority(PRIO_PROCESS, 0, HIGHEST_NICE) != 0) {
        add(std::string("no higher priority either (") + std::strerror(errno) + ")");
    } else if (!schedulingAllowed) {
        missing += ", so it runs at nice " + std::to_string(HIGHEST_NICE);
    }
    if (missing.empty()) {
        return "";
    }
    return "the parallel port's timing may jitter under load: " + missing;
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
