#include "platform/machine.h"

#include "platform/deck/deck.h"
#include "platform/dos/host.h"
#include "platform/dos/internal.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "platform/pc/pit.h"
#include "platform/pc/polling.h"
#include "platform/pc/ports.h"
#include "platform/pc/vga.h"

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
