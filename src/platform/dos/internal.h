// Pieces of the DOS layer shared between its source files; not for the program's parts.
#pragma once

#include <cstdint>

namespace dos {

// Device word bits of a critical error.
constexpr uint16_t DEVICE_NOT_DISK = 0x8000;
constexpr uint16_t DEVICE_WRITING = 0x0100;
constexpr uint16_t DEVICE_AREA_SYSTEM = 0x0000;
constexpr uint16_t DEVICE_AREA_FAT = 0x0200;
constexpr uint16_t DEVICE_AREA_DIRECTORY = 0x0400;
constexpr uint16_t DEVICE_AREA_DATA = 0x0600;

// Critical-error answers.
constexpr int CRITICAL_IGNORE = 0;
constexpr int CRITICAL_RETRY = 1;
constexpr int CRITICAL_FAIL = 3;

// Calls the installed critical-error handler (fail when none is installed). Hardware error codes:
// 0 write-protected, 2 drive not ready, 10 write fault, 11 read fault, 12 general failure, ...
int raiseCriticalError(uint16_t errorCode, uint16_t deviceInfo);

// What DOS does at the start of each function call when break checking is on: a Ctrl-C waiting
// in the keyboard queue is taken out and the break handler is called.
void checkBreak();

void resetDosMemory(uint16_t freeStart, uint16_t freeEnd); // the one free block, in paragraphs
void resetDosHandlers();

} // namespace dos
