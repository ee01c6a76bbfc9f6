/*
 * Holds the one interrupt flag, initially enabled, which pressKey checks before queuing a key.
 */
#include "platform/pc/cpu.h"

namespace pc {
namespace {

bool interruptFlag = true;

} // namespace

bool interruptsEnabled() {
    return interruptFlag;
}

void setInterruptFlag(bool enabled) {
    interruptFlag = enabled;
}

} // namespace pc
