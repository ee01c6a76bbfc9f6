// The part of the VGA the program touches: the attribute controller's index/data flip-flop
// (reset by reading 0x3DA) and its overscan register 0x11, the border colour.
#pragma once

#include <cstdint>

namespace pc {

uint8_t borderColour();
// Number of border changes since reset (lets a front end see the flashing).
uint64_t borderChanges();

void resetVga(); // also attaches ports 0x3DA and 0x3C0

} // namespace pc
