#include "platform/machine.h"

#include "platform/deck/deck.h"
#include "platform/dos/dos.h"
#include "platform/dos/fs.h"
#include "platform/dos/host.h"
#include "platform/dos/internal.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/cpu.h"
#include "platform/pc/front_end.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "platform/pc/pit.h"
#include "platform/pc/polling.h"
#include "platform/pc/ports.h"
#include "platform/pc/vga.h"

#include <cerrno>

namespace pc {
namespace {

MachineConfig machine;

} // namespace

void resetMachine(const MachineConfig& config) {
    machine = config;
    setFrontEnd(nullptr);
    setInterruptFlag(true);
    pollingFastForward = config.fastPolling;
    resetPolling();
    resetMemory();
    resetClock();
    setRealTimeDelays(config.realTimeDelays);
    detachAllPorts();
    resetPit();
    resetVga();
    resetKeyboard();
    resetTapeDeck();
    attachParallelPort(config.parallelPortBase);
    pokeWord(BIOS_DATA_SEGMENT, 0x0008, config.parallelPortBase);
    con::resetConsole(config.startScreenRows);
    resetBios();
    dos::resetDosMemory(config.freeMemoryStart, config.freeMemoryEnd);
    dos::resetDosHandlers();
    dos::resetFileSystem();
}

const MachineConfig& machineConfig() {
    return machine;
}

void disableInterrupts() {
    setInterruptFlag(false);
    tapeMotor(true);
}

void enableInterrupts() {
    setInterruptFlag(true);
    tapeMotor(false);
}

// The tape output's failure as DOS would report it: a full disk (or a file grown to its limit)
// is the full disk of DOS 4, a read-only or failing disk its write faults, the rest as the
// file layer maps host errors.
uint16_t tapeOutputError() {
    switch (int err = syncTapeOutput()) {
    case 0:
        return dos::ERROR_NONE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return dos::ERROR_DISK_FULL;
    case EROFS:
        return dos::ERROR_WRITE_PROTECT;
    case EIO:
        return dos::ERROR_WRITE_FAULT;
    default:
        return dos::fs::dosErrorFor(err, dos::ERROR_PATH_NOT_FOUND);
    }
}

} // namespace pc
