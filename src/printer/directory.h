#pragma once

#include <cstdint>

constexpr uint8_t PRINTER_ERROR_MASK = 0x29;

// The text buffer a record's line is formatted into.
extern char directoryLine[512];

void printDirectory();
int printString(const char* text);
int printChar(uint8_t c);

// Puts the printer's state back to how the program starts (the shell gathers every part's reset).
void resetPrinterState();
