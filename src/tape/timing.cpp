// The tape interface's hardware layer: timer channel 2, the parallel port, the border and the
// keyboard controller, reached only through port accesses.
#include "tape/timing.h"

#include "platform/pc/clock.h"
#include "platform/pc/memory.h"
#include "platform/pc/polling.h"
#include "platform/pc/ports.h"

uint16_t lptDataPort = 0;
uint16_t lptStatusPort = 0;
uint8_t inputLevel = 0;
uint16_t halfPeriod = 0;
uint8_t turboMode = 0x00;

//                                  PILOT_HALF SYNC_HALF ZERO_HALF ONE_HALF PILOT_MIN SYNC_MAX
//                                  ONE_MIN
const TapeTiming NORMAL_TIMING = {715, 203, 298, 597, 1195, 507, 836};
const TapeTiming TURBO_TIMING = {357, 101, 149, 298, 598, 253, 418};

namespace {

constexpr uint16_t SYSTEM_CONTROL_PORT = 0x61;
constexpr uint16_t PIT_CONTROL_PORT = 0x43;
constexpr uint16_t PIT_CHANNEL2_PORT = 0x42;
constexpr uint16_t VGA_INPUT_STATUS_PORT = 0x3DA;
constexpr uint16_t VGA_ATTRIBUTE_PORT = 0x3C0;
constexpr uint16_t KEYBOARD_DATA_PORT = 0x60;

constexpr uint8_t GATE_BIT = 0x01;
constexpr uint8_t PIT_CHANNEL2_MODE2 = 0xB4; // channel 2, low then high byte, mode 2, binary
constexpr uint8_t PIT_LATCH_CHANNEL2 = 0x80;
constexpr uint8_t OVERSCAN_INDEX = 0x31; // register 0x11 with the display left on
constexpr uint8_t TAPE_INPUT_BIT = 0x08;
constexpr uint8_t ESC_MAKE_CODE = 0x01;
constexpr uint16_t BIOS_LPT1_OFFSET = 0x0008;

inline uint8_t timerIn(uint16_t port) {
    pc::ioRecoveryDelay();
    return pc::inPort(port);
}

inline void timerOut(uint16_t port, uint8_t value) {
    pc::ioRecoveryDelay();
    pc::outPort(port, value);
}

// The count latched and read, low byte first.
inline uint16_t timerCount() {
    timerOut(PIT_CONTROL_PORT, PIT_LATCH_CHANNEL2);
    uint8_t low = timerIn(PIT_CHANNEL2_PORT);
    uint8_t high = timerIn(PIT_CHANNEL2_PORT);
    return uint16_t(low | (high << 8));
}

// Bit 3 of the status register, in place. Without a port the input never changes.
inline uint8_t sampleInput() {
    if (!tapePortPresent()) {
        return inputLevel;
    }
    return uint8_t(pc::inPort(lptStatusPort) & TAPE_INPUT_BIT);
}

// A polling loop as the machine is told of it before each pass (which may then let passes that
// cannot end it go by at once): a readTimerCount, then a sampleInput if the port is there, going
// on while the count lies in the window of `countWindow` counts from `firstCount`.
pc::PollLoop timerLoop(uint16_t firstCount, uint32_t countWindow, bool samplesInput) {
    pc::PollLoop loop;
    loop.recoveryTicks = pc::IO_RECOVERY_TICKS;
    loop.firstCount = firstCount;
    loop.countWindow = countWindow;
    if (samplesInput && tapePortPresent()) {
        loop.statusPort = lptStatusPort;
        loop.statusMask = TAPE_INPUT_BIT;
        loop.statusLevel = inputLevel;
    }
    return loop;
}

} // namespace

const TapeTiming& currentTiming() {
    return turboMode == 0 ? NORMAL_TIMING : TURBO_TIMING;
}

void captureParallelPort() {
    lptDataPort = pc::peekWord(pc::BIOS_DATA_SEGMENT, BIOS_LPT1_OFFSET);
    lptStatusPort = uint16_t(lptDataPort + 1);
}

bool tapePortPresent() {
    return lptDataPort >= 2 && lptStatusPort >= 2;
}

void programTimer() {
    uint8_t control = timerIn(SYSTEM_CONTROL_PORT);
    timerOut(SYSTEM_CONTROL_PORT, uint8_t(control | GATE_BIT));
    timerOut(PIT_CONTROL_PORT, PIT_CHANNEL2_MODE2);
    timerOut(PIT_CHANNEL2_PORT, 0x00);
    timerOut(PIT_CHANNEL2_PORT, 0x00);
}

void restartTimer() {
    uint8_t control = timerIn(SYSTEM_CONTROL_PORT);
    timerOut(SYSTEM_CONTROL_PORT, uint8_t(control & ~GATE_BIT));
    timerOut(SYSTEM_CONTROL_PORT, uint8_t(control | GATE_BIT));
}

void restartAndSample() {
    restartTimer();
    inputLevel = sampleInput();
}

uint16_t readTimerCount() {
    return timerCount();
}

void setTapeOutput(uint8_t level) {
    if (tapePortPresent()) {
        pc::outPort(lptDataPort, level);
    }
}

void waitHalfPeriod() {
    // More than halfPeriod ticks have passed once the count is below 65536 - halfPeriod, in 16
    // bits: the window of counts that keep the wait going is the halfPeriod counts from there.
    const uint16_t limit = uint16_t(0x10000 - halfPeriod);
    const pc::PollLoop loop = timerLoop(limit, uint32_t(0x10000 - limit), false);
    do {
        pc::skipPolls(loop);
    } while (timerCount() >= limit);
    restartTimer();
}

EdgeWait waitEdge() {
    const uint8_t remembered = inputLevel;
    // Elapsed times from 0 to EDGE_TIMEOUT - 1 are the counts from 65536 - (EDGE_TIMEOUT - 1).
    const pc::PollLoop loop = timerLoop(uint16_t(0x10000 - (EDGE_TIMEOUT - 1)), EDGE_TIMEOUT, true);
    for (;;) {
        pc::skipPolls(loop);
        // Elapsed ticks since the last restart, modulo 65536 (a count of 0 gives 0).
        uint16_t elapsed = uint16_t(0x10000 - timerCount());
        if (elapsed >= EDGE_TIMEOUT) {
            return EdgeWait{0, true};
        }
        uint8_t level = sampleInput();
        if (level != remembered) {
            inputLevel = level;
            return EdgeWait{elapsed, false};
        }
    }
}

void settleDelay() {
    const uint16_t reference = timerCount();
    // Going on while fewer than SETTLE_TICKS have passed: the counts from reference - 83 down.
    const pc::PollLoop loop =
        timerLoop(uint16_t(reference - (SETTLE_TICKS - 1)), SETTLE_TICKS, false);
    for (;;) {
        pc::skipPolls(loop);
        if (uint16_t(reference - timerCount()) >= SETTLE_TICKS) {
            return;
        }
    }
}

uint16_t measurePeriod() {
    settleDelay();
    if (waitEdge().timedOut) {
        return 0;
    }
    settleDelay();
    EdgeWait second = waitEdge();
    if (second.timedOut) {
        return 0;
    }
    restartTimer();
    return second.elapsed;
}

void setBorder(uint8_t value) {
    pc::inPort(VGA_INPUT_STATUS_PORT); // resets the attribute controller's flip-flop
    pc::outPort(VGA_ATTRIBUTE_PORT, OVERSCAN_INDEX);
    pc::outPort(VGA_ATTRIBUTE_PORT, value);
}

void searchRepeats(uint8_t border) {
    // All that the search keeps besides the timer: the border, the input's level and the speed.
    pc::skipRepeats(uint32_t(border) | uint32_t(inputLevel) << 8 | uint32_t(turboMode) << 16,
                    EDGE_TIMEOUT);
}

bool escPressed() {
    return pc::inPort(KEYBOARD_DATA_PORT) == ESC_MAKE_CODE;
}
