/*
 * Declares the save of marked records and the state it keeps.
 */
#pragma once

#include <cstdint>

extern uint16_t saveHandle;
extern uint16_t prevRecordParagraphs;

int saveToDisk();
