// Load from disk: the path search, the block chooser and the loading walk.
#pragma once

#include <cstdint>

constexpr uint16_t CHOOSER_STEP = 8;

extern char currentFileName[80];
extern uint8_t chooserMarks[128];
extern uint32_t chooserOffset;
extern uint16_t chooserOrdinal;

int loadFromDisk();
void setChooserMark(uint16_t position);
void toggleChooserMark(uint16_t position);
uint32_t moveChooserCursor(uint16_t position, int down, uint16_t count, uint32_t offset);
// Looks a typed name up in its own directory and then along PATH; on success writes the full
// upper-case name into result and returns 1.
int searchPath(const char* name, char* result);
