// The state of the disk commands: the block file reader, save, load with its chooser, and the
// picker. resetDiskState puts all of it back to how the program starts.
#include "disk/block_file.h"
#include "disk/load.h"
#include "disk/picker.h"
#include "disk/save.h"

#include <cstring>

// Block file reader.
uint16_t loadHandle = 0;
uint8_t headBuffer[RECORD_HEAD_BYTES];
uint16_t headBytes = 0;
uint8_t acceptedHead[RECORD_HEAD_BYTES];
uint8_t diskBuffer[512];

// Save to disk.
uint16_t saveHandle = 0;
uint16_t prevRecordParagraphs = 0;

// Load from disk and the block chooser (currentFileName belongs to the dialog kit).
uint8_t chooserMarks[128];
uint8_t chooserMarksBeyond = UNCHOSEN;
uint32_t chooserOffset = 0;
uint16_t chooserOrdinal = 0;
uint32_t chooserCheckpoints[65536 / CHOOSER_CHECKPOINT_SPACING];
uint16_t chooserCheckpointCount = 0;

// The picker.
char pickerEntries[PICKER_PAGE_SIZE][14];
uint16_t pickerCount = 0;
uint16_t pickerPage = 0;
uint16_t pickerIndex = 0;
uint8_t findData[43];

void resetDiskState() {
    loadHandle = 0;
    std::memset(headBuffer, 0, sizeof headBuffer);
    headBytes = 0;
    std::memset(acceptedHead, 0, sizeof acceptedHead);
    std::memset(diskBuffer, 0, sizeof diskBuffer);
    saveHandle = 0;
    prevRecordParagraphs = 0;
    std::memset(chooserMarks, 0, sizeof chooserMarks);
    chooserMarksBeyond = UNCHOSEN;
    chooserOffset = 0;
    chooserOrdinal = 0;
    std::memset(chooserCheckpoints, 0, sizeof chooserCheckpoints);
    chooserCheckpointCount = 0;
    std::memset(pickerEntries, 0, sizeof pickerEntries);
    pickerCount = 0;
    pickerPage = 0;
    pickerIndex = 0;
    std::memset(findData, 0, sizeof findData);
}
