/*
 * Sends the current record as one block, returning TAPE_OK or TAPE_ABORTED.
 */
#pragma once

#include <cstdint>

uint16_t writeTapeBlock();
