// What the host allows a program that samples a line in real time: memory locked (no page fault
// in the middle of a block) and a real-time scheduling class while the motor runs (no other
// program's time slice in the middle of a block) where the kernel does not throttle it, the
// highest ordinary priority (nice -20) otherwise.
#pragma once

#include <string>

namespace pc {

// Takes what the host allows (locks memory, checks that the scheduling class may be had) and
// returns one line naming what it does not ("" when it allows everything). Until it is called
// enterRealTime and leaveRealTime do nothing.
std::string prepareRealTime();
// The motor starts and stops: into the real-time class and back to the one before.
void enterRealTime();
void leaveRealTime();

} // namespace pc
