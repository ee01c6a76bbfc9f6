// The five facts shown for a block, and the list row and information layouts.
#pragma once

#include <cstdint>

extern char typeText[10];
extern char nameText[12];
extern char sizeText[10];
extern char startText[10];
extern char endText[10];

constexpr uint16_t ROLE_LIST_ROW = 0;
constexpr uint16_t ROLE_LIST_CURSOR = 1;
constexpr uint16_t ROLE_CHOOSER_ROW = 2;
constexpr uint16_t ROLE_CHOOSER_CURSOR = 3;

// Fills the five texts from the record at currentRecord (never the end marker). A header whose
// type byte is 4 or more has no type name: it is shown as "Unknown".
void describeBlock();
void printBlockRow();
void printBlockInfo();
void setRowColour(uint16_t role);
void printListHeader();
