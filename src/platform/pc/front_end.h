// What the host side wires to the virtual PC (the front end that the waiting calls pump), and the
// two ways a run comes back to the host: the program's exit and a wait for a key that no one can
// answer. The machine (platform/machine.h) sets the front end; the PC's devices call it.
#pragma once

#include <cstdint>
#include <exception>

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

// Called only from the platform's waiting calls (a key read, a millisecond delay) and, during
// tape work, from the clock about every few ms.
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

void setFrontEnd(FrontEnd* frontEnd); // null: none
FrontEnd* frontEnd();
// Gives the front end a chance to refresh the screen and deliver keys.
void pump();

} // namespace pc
