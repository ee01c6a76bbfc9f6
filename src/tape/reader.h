/*
 * Declares the tape block reader, which works on currentRecord, with its modes and result codes.
 */
#pragma once

#include <cstdint>

constexpr uint16_t TAPE_OK = 1;
constexpr uint16_t TAPE_BAD_BLOCK = 2;
constexpr uint16_t TAPE_ABORTED = 3;
constexpr uint16_t TAPE_MISMATCH = 4;
constexpr uint16_t TAPE_MODE_LOAD = 5;
constexpr uint16_t TAPE_MODE_VERIFY = 2;

uint16_t readTapeBlock(uint16_t mode);
