#include "platform/machine.h"

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_host.h"
#include "platform/dos_internal.h"
#include "platform/keyboard.h"
#include "platform/memory.h"
#include "platform/pc/polling.h"
#include "platform/pit.h"
#include "platform/ports.h"
#include "platform/tape_deck.h"
#include "platform/vga.h"

namespace pc {
namespace {

struct MachineState {
    MachineConfig config;
    FrontEnd* frontEnd = nullptr;
    bool interruptsEnabled = true;
};

MachineState machine;

} // namespace

void resetMachine(const MachineConfig& config) {
    machine = MachineState{};
    machine.config = config;
    pollingFastForward = config.fastPolling;
    resetMemory();
    resetClock();
    detachAllPorts();
    resetPit();
    resetVga();
    resetKeyboard();
    resetTapeDeck();
    attachParallelPort(config.parallelPortBase);
    pokeWord(BIOS_DATA_SEGMENT, 0x0008, config.parallelPortBase);
    con::resetConsole(config.startScreenRows);
    resetBios();
    dos::resetDosMemory();
    dos::resetDosHandlers();
    dos::resetFileSystem();
}

const MachineConfig& machineConfig() {
    return machine.config;
}

void setFrontEnd(FrontEnd* frontEnd) {
    machine.frontEnd = frontEnd;
}
FrontEnd* frontEnd() {
    return machine.frontEnd;
}

void pump() {
    if (machine.frontEnd) {
        machine.frontEnd->pump();
    }
}

void disableInterrupts() {
    machine.interruptsEnabled = false;
    tapeMotor(true);
}

void enableInterrupts() {
    machine.interruptsEnabled = true;
    tapeMotor(false);
}

bool interruptsEnabled() {
    return machine.interruptsEnabled;
}

} // namespace pc
