// DOS memory blocks, the time of day, the break and critical-error handlers, process exit.
#include "platform/dos/dos.h"
#include "platform/dos/internal.h"
#include "platform/pc/clock.h"
#include "platform/pc/front_end.h"
#include "platform/pc/keyboard.h"

#include <ctime>

namespace dos {
namespace {

// Hands out memory from one free block, derives the time of day from the virtual clock, and runs
// the break and critical-error handlers. Allocation and the time call first pass through
// checkBreak, which may end the program. Ending it means throwing pc::ProcessExit, so nothing
// after a call to terminate runs. Until the two reset functions fill the shared state, the block
// is empty and time counts from midnight.
struct MemoryState {
    uint16_t freeStart = 0;
    uint16_t freeEnd = 0;
};

struct HandlerState {
    BreakHandler breakHandler = nullptr;
    CriticalErrorHandler criticalHandler = nullptr;
    bool breakChecking = false;
};

struct TimeState {
    uint64_t startHundredths = 0; // host time of day at reset
};

MemoryState memoryState;
HandlerState handlers;
TimeState timeState;

// Each time-of-day read takes this many microseconds of virtual time.
constexpr uint64_t TIME_READ_MICROS = 1000;

} // namespace

uint16_t allocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largestFree) {
    checkBreak();
    uint16_t available = uint16_t(memoryState.freeEnd - memoryState.freeStart);
    if (paragraphs > available) {
        // The block stays as it was and segment is not written; the caller can ask again with
        // largestFree.
        largestFree = available;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    segment = memoryState.freeStart;
    // Cut from the low end: with 0x0A01 to 0xA000 free, a request for 0x100 returns 0x0A01 and
    // leaves 0x0B01 as the start.
    memoryState.freeStart = uint16_t(memoryState.freeStart + paragraphs);
    largestFree = uint16_t(memoryState.freeEnd - memoryState.freeStart);
    return ERROR_NONE;
}

TimeOfDay getTime() {
    checkBreak();
    pc::advanceMicros(TIME_READ_MICROS);
    uint64_t hundredths = timeState.startHundredths + pc::now() * 100 / pc::PIT_HZ;
    // Wrapping at midnight keeps the hours within 0 to 23; 4500000 hundredths read as 12:30:00.00.
    hundredths %= 24ULL * 3600 * 100;
    TimeOfDay t;
    t.hundredths = uint8_t(hundredths % 100);
    t.seconds = uint8_t(hundredths / 100 % 60);
    t.minutes = uint8_t(hundredths / 6000 % 60);
    t.hours = uint8_t(hundredths / 360000);
    return t;
}

void setBreakHandler(BreakHandler handler) {
    handlers.breakHandler = handler;
}
void setBreakChecking(bool on) {
    handlers.breakChecking = on;
}
void setCriticalErrorHandler(CriticalErrorHandler handler) {
    handlers.criticalHandler = handler;
}

int raiseCriticalError(uint16_t errorCode, uint16_t deviceInfo) {
    if (!handlers.criticalHandler) {
        return CRITICAL_FAIL;
    }
    int answer = handlers.criticalHandler(errorCode, deviceInfo);
    if (answer == 2) {
        terminate(0xFF); // "terminate": the program's handler never gives it
    }
    return answer;
}

void checkBreak() {
    // With checking off, takeCtrlC is not even called, so a waiting Ctrl-C stays in the queue.
    if (handlers.breakChecking && pc::takeCtrlC()) {
        if (!handlers.breakHandler || handlers.breakHandler() == 0) {
            terminate(0);
        }
    }
}

void terminate(uint8_t exitCode) {
    throw pc::ProcessExit(exitCode);
}

void resetDosMemory(uint16_t freeStart, uint16_t freeEnd) {
    memoryState.freeStart = freeStart;
    memoryState.freeEnd = freeEnd;
}

void resetDosHandlers() {
    handlers = HandlerState{};
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // Whole seconds only; getTime adds the virtual time to this start.
    timeState.startHundredths =
        (uint64_t(local.tm_hour) * 3600 + uint64_t(local.tm_min) * 60 + uint64_t(local.tm_sec)) *
        100;
}

} // namespace dos
