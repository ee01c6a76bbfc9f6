// Framed, shadowed panels at fixed places of the screen.
#pragma once

#include "platform/pc/console.h"

#include <cstdint>

extern uint8_t frameAttribute;
extern uint8_t frameBuffer[2000 * 2];
extern uint8_t shadowBuffer[1400 * 2];

struct PanelSaveArea {
    uint8_t cells[1400 * 2];
    ConsoleState state;
};
extern PanelSaveArea panelSaveArea;
extern PanelSaveArea messageSaveArea;

void buildFrameRow(uint8_t first, uint8_t last, uint8_t fill, uint16_t row, uint16_t width);
void buildFrame(uint16_t columnsMinusOne, uint16_t rowsMinusOne, uint8_t topLeft, uint8_t topRight,
                uint8_t bottomLeft, uint8_t bottomRight, uint8_t horizontal, uint8_t vertical,
                uint8_t fill);
void drawFrame(int left, int top, int right, int bottom);
void castShadow(int left, int top, int right, int bottom);
void drawShadowedFrame(int left, int top, int right, int bottom);

void openWorkPanel();
void closeWorkPanel();
void openMessagePanel();
void closeMessagePanel();
void openPickerPanel();
void closePickerPanel();
void openChooserPanel(); // reads currentFileName (disk/load.h)
void closeChooserPanel();

// Puts the dialog kit's state back to how the program starts (the shell gathers every part's
// reset).
void resetUiState();
