// The DOS services the program calls. Every call returns 0 on success or a DOS error code.
// Paths are DOS paths: drive letters, backslashes, 8.3 names, case-insensitive.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

// DOS error codes.
constexpr uint16_t ERROR_NONE = 0;
constexpr uint16_t ERROR_INVALID_FUNCTION = 1;
constexpr uint16_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint16_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint16_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint16_t ERROR_ACCESS_DENIED = 5;
constexpr uint16_t ERROR_INVALID_HANDLE = 6;
constexpr uint16_t ERROR_ARENA_TRASHED = 7;
constexpr uint16_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint16_t ERROR_INVALID_BLOCK = 9;
constexpr uint16_t ERROR_INVALID_ACCESS = 12;
constexpr uint16_t ERROR_INVALID_DATA = 13;
constexpr uint16_t ERROR_INVALID_DRIVE = 15;
constexpr uint16_t ERROR_CURRENT_DIRECTORY = 16;
constexpr uint16_t ERROR_NOT_SAME_DEVICE = 17;
constexpr uint16_t ERROR_NO_MORE_FILES = 18;
constexpr uint16_t ERROR_WRITE_PROTECT = 19;
constexpr uint16_t ERROR_NOT_READY = 21;
constexpr uint16_t ERROR_WRITE_FAULT = 29;
constexpr uint16_t ERROR_READ_FAULT = 30;
constexpr uint16_t ERROR_GEN_FAILURE = 31;
constexpr uint16_t ERROR_DISK_FULL = 39; // DOS 4 and later
constexpr uint16_t ERROR_FILE_EXISTS = 80;
constexpr uint16_t ERROR_FAIL_I24 = 83;
constexpr uint16_t ERROR_INVALID_PARAMETER = 87;

// File attributes.
constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;

// Memory blocks (function 48h). Paragraph counts. On failure the result is 8 and largestFree
// holds the size of the largest free block.
uint16_t allocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largestFree);

// Files by handle (functions 3Dh, 3Ch, 3Fh, 40h, 42h, 3Eh).
constexpr uint8_t OPEN_READ = 0;
constexpr uint8_t OPEN_WRITE = 1;
constexpr uint8_t OPEN_READ_WRITE = 2;
constexpr uint8_t SEEK_FROM_START = 0;
constexpr uint8_t SEEK_FROM_CURRENT = 1;
constexpr uint8_t SEEK_FROM_END = 2;
uint16_t openFile(const char* path, uint8_t mode, uint16_t& handle);
uint16_t createFile(const char* path, uint8_t attributes, uint16_t& handle); // truncates
uint16_t readFile(uint16_t handle, void* buffer, uint16_t count, uint16_t& bytesRead);
uint16_t writeFile(uint16_t handle, const void* buffer, uint16_t count, uint16_t& bytesWritten);
uint16_t seekFile(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position);
uint16_t closeFile(uint16_t handle);

// Directory search (functions 4Eh, 4Fh) into a find-data block.
constexpr size_t FIND_DATA_BYTES = 43;
constexpr size_t FIND_DATA_ATTRIBUTE = 21; // 1 byte
constexpr size_t FIND_DATA_TIME = 22;      // 2 bytes
constexpr size_t FIND_DATA_DATE = 24;      // 2 bytes
constexpr size_t FIND_DATA_SIZE = 26;      // 4 bytes
constexpr size_t FIND_DATA_NAME = 30;      // 13 bytes, zero-terminated 8.3 name
uint16_t findFirst(const char* pattern, uint16_t attributes, uint8_t* findData);
uint16_t findNext(uint8_t* findData);

// Drives, 0 = A (functions 19h, 0Eh). selectDisk changes the drive only when it exists and
// returns the number of logical drives in every case.
uint8_t getCurrentDrive();
uint8_t selectDisk(uint8_t drive);
// Function 47h: drive 0 is the default drive, 1 = A. Writes the directory without drive and
// leading backslash (empty at the root), zero-terminated, at most 64 bytes.
uint16_t getCurrentDirectory(uint8_t drive, char* buffer);
uint16_t changeDirectory(const char* path); // function 3Bh

// The environment's PATH in DOS form (entries separated by semicolons); never null.
const char* pathVariable();

struct TimeOfDay {
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t hundredths;
};
TimeOfDay getTime(); // function 2Ch; each call advances the virtual clock a little

// Handlers (INT 23h, INT 24h, function 33h).
using BreakHandler = int (*)();
// Receives the hardware error code (0-12 and up) and the device word; returns 0 ignore,
// 1 retry, 3 fail.
using CriticalErrorHandler = int (*)(uint16_t errorCode, uint16_t deviceInfo);
void setBreakHandler(BreakHandler handler);
void setBreakChecking(bool on);
void setCriticalErrorHandler(CriticalErrorHandler handler);

// Function 4Ch: ends the process (throws pc::ProcessExit).
[[noreturn]] void terminate(uint8_t exitCode);

} // namespace dos
