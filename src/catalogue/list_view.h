// The ten-row catalogue list of the main screen, its cursor and marking.
#pragma once

#include <cstdint>

constexpr int LIST_ROWS = 10;

void redrawList();
void showFreeMemory();
void moveCursorUp();
void moveCursorDown();
void pageUp();
void pageDown();
void toggleMark();
void markAllRecords();   // the + key: markAll, then redrawList (nothing on an empty catalogue)
void unmarkAllRecords(); // the - key
