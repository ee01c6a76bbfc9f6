// The break handler and the hardware-error dialog, installed as DOS's handlers.
#pragma once

#include <cstdint>

extern const char* const hardErrorTexts[13];

int breakHandler();
int hardErrorHandler(uint16_t errorCode, uint16_t deviceInfo);
