// The processor's interrupt flag (CLI / STI) as the PC's devices see it. The machine sets it
// (platform/machine.h: disableInterrupts, enableInterrupts), and runs the tape motor with it.
#pragma once

namespace pc {

bool interruptsEnabled();
void setInterruptFlag(bool enabled);

} // namespace pc
