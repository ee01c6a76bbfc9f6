#pragma once

#include <cstdint>

constexpr uint8_t PRINTER_ERROR_MASK = 0x29;

void printDirectory();
int printString(const char* text);
int printChar(uint8_t c);
