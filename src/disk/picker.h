// The drive and directory picker.
#pragma once

#include <cstdint>

constexpr uint16_t PICKER_PAGE_SIZE = 80;

// An entry is a backslash for a directory or a blank for a file, then up to 12 name characters and
// a zero.
extern char pickerEntries[PICKER_PAGE_SIZE][14];
extern uint16_t pickerCount;
extern uint16_t pickerPage;
extern uint16_t pickerIndex;
extern uint8_t findData[43];

int selectDrive();
int scanDirectory(uint16_t page);
void drawPickerPage();
void showPickerEntry(int row, uint16_t index);
void showPathLine();
