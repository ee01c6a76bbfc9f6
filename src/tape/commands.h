// The three tape commands of the main loop.
#pragma once

#include <cstdint>

void promptStartTape(uint16_t title);
void showTapeError(uint16_t result);
void loadFromTape();
int saveToTape();
int verifyTape();
