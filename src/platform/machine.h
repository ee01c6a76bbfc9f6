// The virtual PC as a whole: its configuration and reset, the front end (pc/front_end.h), and the
// processor's interrupt flag (pc/cpu.h), which also runs the tape motor. It assembles the rooms
// and passes their settings down at reset: no room includes it.
#pragma once

#include "platform/pc/cpu.h"
#include "platform/pc/front_end.h"

#include <cstdint>

namespace pc {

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
    // run port by port, the reference the fast path is checked against. The build sets the
    // default (KORVIN_PORT_BY_PORT).
    bool fastPolling = KORVIN_FAST_POLLING_DEFAULT;
    // Rows of the text screen the program finds at start-up (25 or 50).
    uint8_t startScreenRows = 25;
};

// Puts every device of the virtual PC into its power-on state. Tape source and sink, printer and
// front end are detached; the DOS file layer is reset to its default drive mapping.
void resetMachine(const MachineConfig& config = MachineConfig{});
const MachineConfig& machineConfig();

// The processor's interrupt flag (CLI / STI); the tape motor runs while it is clear.
void disableInterrupts();
void enableInterrupts();

// The recording behind the parallel port's data lines (the tape output): brings it up to now and
// returns 0 while it holds, or the DOS error code of its first failure (ERROR_DISK_FULL for a
// full disk, ERROR_PATH_NOT_FOUND when its directory has gone, ...). A failure stays.
uint16_t tapeOutputError();

} // namespace pc
