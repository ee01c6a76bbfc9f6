// The host's parallel port as the tape cable uses it: the status register's bit 3 (pin 15,
// ERROR) is the recorder's signal coming in, the data lines D0-D7 (pins 2-9) the signal going out.
// Two implementations: the kernel's ppdev interface (a real port, cable/ppdev.cpp), and a
// simulated cable that plays a tape into the status line and records the data lines
// (cable/simulated_cable.cpp). The deck attaches either in place of its source and sink
// (deck.h: setParallelCable); cable/realtime.h keeps the process to the line's real time.
#pragma once

#include "platform/deck/deck.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pc {

// The status register with the tape on bit 3, as an idle printer port reads otherwise (not busy,
// no acknowledge, paper present, selected).
constexpr uint8_t STATUS_IDLE = 0xD7;
constexpr uint8_t STATUS_TAPE_BIT = 0x08;
inline uint8_t statusWithTape(bool level) {
    return uint8_t(STATUS_IDLE | (level ? STATUS_TAPE_BIT : 0x00));
}

class ParallelPort {
  public:
    virtual ~ParallelPort() = default; // releases the port
    virtual uint8_t readStatus() = 0;
    virtual void writeData(uint8_t value) = 0;
    // True once the signal coming in can never change again (a simulated tape that has played to
    // its end; a real line never ends).
    virtual bool inputEnded() { return false; }
};

// The system calls behind the ppdev port, replaceable so that tests can make the kernel answer
// as a busy port would.
struct PpdevCalls {
    int (*open)(const char* path, int flags);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    int (*close)(int fd);
};
const PpdevCalls& hostPpdevCalls();

// Opens and claims the port at device (exclusively: no other driver may use it meanwhile). On
// failure returns nullptr with a one-line reason in error: "no such device", "not a parallel
// port", "no permission ..." (naming the device's group), "busy ...".
std::unique_ptr<ParallelPort> openPpdevPort(const std::string& device, std::string& error,
                                            const PpdevCalls& calls = hostPpdevCalls());

// A cable to a simulated recorder: input plays into status bit 3 from the first status read on,
// output (may be null) records the data lines; both run on the line clock (clock.h). The
// recording is completed when the cable is released.
std::unique_ptr<ParallelPort> makeSimulatedCable(std::unique_ptr<TapeSource> input,
                                                 std::unique_ptr<TapeSink> output);

} // namespace pc
