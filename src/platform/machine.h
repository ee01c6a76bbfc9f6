// The virtual PC as a whole: its configuration, reset, the front-end hook that the waiting calls
// pump, the processor's interrupt flag, and process exit.
#pragma once

#include <cstdint>
#include <exception>

#ifndef KORVIN_FAST_POLLING_DEFAULT
#define KORVIN_FAST_POLLING_DEFAULT true
#endif

namespace pc {

// Thrown by dos::terminate; main (or a test) catches it and ends with its code.
struct ProcessExit : std::exception {
    explicit ProcessExit(int exitCode) : code(exitCode) {}
    const char* what() const noexcept override { return "process exit"; }
    int code;
};

// Thrown when the program waits for a key and nothing can ever supply one (no front end, or a
// test that queued no further key).
struct KeyWaitStarved : std::exception {
    const char* what() const noexcept override { return "waiting for a key that never comes"; }
};

// What the host side wires to the virtual PC. Called only from the platform's waiting calls
// (a key read, a millisecond delay) and, during tape work, from the clock about every few ms.
class FrontEnd {
  public:
    virtual ~FrontEnd() = default;
    // Refresh the screen from video memory and hand pending host keys to pc::pressKey.
    virtual void pump() {}
    // The program waits for a key and the queue is empty: block until at least one key has been
    // pressed (pc::pressKey), or throw (KeyWaitStarved, ProcessExit).
    virtual void waitForKey() = 0;
    // Virtual tick at which the front end wants pump() called at the latest (timed script keys);
    // UINT64_MAX when it has no such wish. A tick already passed asks for pump() at every regular
    // check of the clock (every few milliseconds of virtual time).
    virtual uint64_t nextEventTick() { return UINT64_MAX; }
};

struct MachineConfig {
    // Free conventional memory, as paragraphs: the one free DOS block runs from freeStart to
    // freeEnd (exclusive). Default: the program loaded low on a 640 KiB PC.
    uint16_t freeMemoryStart = 0x0A01;
    uint16_t freeMemoryEnd = 0xA000;
    // BIOS data area word 0040:0008: base of the first parallel port (0 = none).
    uint16_t parallelPortBase = 0x378;
    // Millisecond delays take their real time as well (off in tests).
    bool realTimeDelays = true;
    // The tape code's polling loops pass at once what cannot end them (pc::skipPolls); off, they
    // run port by port, the reference the fast path is checked against.
    bool fastPolling = KORVIN_FAST_POLLING_DEFAULT;
    // Rows of the text screen the program finds at start-up (25 or 50).
    uint8_t startScreenRows = 25;
};

// Puts every device of the virtual PC into its power-on state. Tape source and sink, printer and
// front end are detached; the DOS file layer is reset to its default drive mapping.
void resetMachine(const MachineConfig& config = MachineConfig{});
const MachineConfig& machineConfig();

void setFrontEnd(FrontEnd* frontEnd);
FrontEnd* frontEnd();
// Gives the front end a chance to refresh the screen and deliver keys.
void pump();

// The processor's interrupt flag (CLI / STI).
void disableInterrupts();
void enableInterrupts();
bool interruptsEnabled();

// The recording behind the parallel port's data lines (the tape output): brings it up to now and
// returns 0 while it holds, or the DOS error code of its first failure (ERROR_DISK_FULL for a
// full disk, ERROR_PATH_NOT_FOUND when its directory has gone, ...). A failure stays.
uint16_t tapeOutputError();

} // namespace pc
