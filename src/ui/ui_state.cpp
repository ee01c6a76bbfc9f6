// The dialog kit's shared state and its reset.
#include "disk/load.h"
#include "ui/hard_error.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/panels.h"

#include <cstring>

uint8_t frameAttribute = 0;
uint8_t frameBuffer[2000 * 2];
uint8_t shadowBuffer[1400 * 2];
PanelSaveArea panelSaveArea;
PanelSaveArea messageSaveArea;

// The path of the block file being loaded; the chooser panel's heading shows it.
char currentFileName[80];

uint8_t lastKey = 0;
uint8_t lastScan = 0;

char editBuffer[80];
uint16_t editCapacity = 0;
uint16_t editCursor = 0;

int16_t errorCode = 0;

void resetUiState() {
    frameAttribute = 0;
    std::memset(frameBuffer, 0, sizeof frameBuffer);
    std::memset(shadowBuffer, 0, sizeof shadowBuffer);
    panelSaveArea = PanelSaveArea{};
    messageSaveArea = PanelSaveArea{};
    std::memset(currentFileName, 0, sizeof currentFileName);
    lastKey = 0;
    lastScan = 0;
    std::memset(editBuffer, 0, sizeof editBuffer);
    editCapacity = 0;
    editCursor = 0;
    errorCode = 0;
    restoreErrorTextZero();
}
