// Load from disk: the path search, the block chooser and the loading walk.
#pragma once

#include <cstdint>

constexpr uint16_t CHOOSER_STEP = 8;
// Record positions that chooserMarks covers, one bit each.
constexpr uint16_t CHOOSER_MARK_POSITIONS = 1024;
constexpr uint8_t CHOSEN = 0xFF;
constexpr uint8_t UNCHOSEN = 0x00;

extern char currentFileName[80]; // the dialog kit's, shown by openChooserPanel
extern uint8_t chooserMarks[128];
// The choice for every record past the first 1024 of a file: CHOSEN after (A)ll and +, UNCHOSEN
// after - and at each second choice. Such records cannot be chosen one by one.
extern uint8_t chooserMarksBeyond;
extern uint32_t chooserOffset;
extern uint16_t chooserOrdinal;
// Offsets of the records at every CHOOSER_CHECKPOINT_SPACING-th position of the file in the
// chooser, as far as its cursor has gone down: the first chooserCheckpointCount of them are
// known. A step back over a broken back link walks forward from the nearest one below, never
// from the start of the file.
constexpr uint16_t CHOOSER_CHECKPOINT_SPACING = 32;
extern uint32_t chooserCheckpoints[65536 / CHOOSER_CHECKPOINT_SPACING];
extern uint16_t chooserCheckpointCount;

int loadFromDisk();
void setChooserMark(uint16_t position);
void toggleChooserMark(uint16_t position);
uint32_t moveChooserCursor(uint16_t position, int down, uint16_t count, uint32_t offset);
// Looks a typed name up in its own directory and then along PATH; on success writes the full
// upper-case name into result (80 bytes) and returns 1.
int searchPath(const char* name, char* result);

// The block chooser over the file open on loadHandle, its panel opened and closed here: 1 when
// the user asked for loading with F1, 0 after Esc.
int chooseRecords();
// The loading walk over the file open on loadHandle: every record shown, the chosen ones
// appended marked at endMarker; closes the file. Returns 1.
int loadChosenRecords();
