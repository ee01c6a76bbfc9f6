// Double-line frames built off screen, shadows, and the panels at their fixed places.
#include "ui/panels.h"

#include "ui/panel_place.h"

#include "platform/pc/console.h"

namespace {

// The saved area is the frame plus its shadow, two columns more to the right and one row more
// below: frame 20 to 60 and 7 to 19, saved 20 to 62 and 7 to 20. Change them together, or closing
// leaves shadow behind.
constexpr PanelPlace WORK_PANEL{{20, 7, 62, 20}, {20, 7, 60, 19}, {22, 8, 58, 18}};
constexpr PanelPlace MESSAGE_PANEL{{26, 5, 68, 18}, {26, 5, 66, 17}, {28, 6, 64, 16}};
constexpr PanelPlace PICKER_PANEL{{10, 7, 72, 20}, {10, 7, 70, 19}, {12, 9, 69, 18}};

} // namespace

// A cell is a character byte and an attribute byte, so with width 41 row 2 starts at byte 164. The
// width must be the same for all rows of a frame.
void buildFrameRow(uint8_t first, uint8_t last, uint8_t fill, uint16_t row, uint16_t width) {
    uint8_t* cell = frameBuffer + size_t(row) * width * 2;
    for (uint16_t i = 0; i < width; ++i) {
        cell[2 * i] = i == 0 ? first : i == width - 1 ? last : fill;
        cell[2 * i + 1] = frameAttribute;
    }
}

// Takes the distances between opposite edges, not sizes: 40 and 12 make a frame of 41 columns and
// 13 rows, with the bottom border in row 12.
void buildFrame(uint16_t columnsMinusOne, uint16_t rowsMinusOne, uint8_t topLeft, uint8_t topRight,
                uint8_t bottomLeft, uint8_t bottomRight, uint8_t horizontal, uint8_t vertical,
                uint8_t fill) {
    uint16_t width = columnsMinusOne + 1;
    buildFrameRow(topLeft, topRight, horizontal, 0, width);
    for (uint16_t row = 1; row < rowsMinusOne; ++row) {
        buildFrameRow(vertical, vertical, fill, row, width);
    }
    buildFrameRow(bottomLeft, bottomRight, horizontal, rowsMinusOne, width);
}

void drawFrame(int left, int top, int right, int bottom) {
    buildFrame(uint16_t(right - left), uint16_t(bottom - top), 201, 187, 200, 188, 205, 186, 32);
    con::restoreRect(left, top, right, bottom, frameBuffer);
}

// Recolours what is already on screen: only the attribute bytes change, so the text under the
// shadow stays readable. If the cells can't be read, the shadow is left out.
void castShadow(int left, int top, int right, int bottom) {
    if (!con::saveRect(left, top, right, bottom, shadowBuffer)) {
        return;
    }
    int cells = (right - left + 1) * (bottom - top + 1);
    for (int i = 0; i < cells; ++i) {
        shadowBuffer[2 * i + 1] = 8;
    }
    con::restoreRect(left, top, right, bottom, shadowBuffer);
}

// The shadow goes first because it overlaps most of the frame's area; the frame then covers all
// but the right and bottom strips.
void drawShadowedFrame(int left, int top, int right, int bottom) {
    castShadow(left + 2, top + 1, right + 2, bottom + 1);
    drawFrame(left, top, right, bottom);
}

// State and screen must be saved before anything is drawn or the window changes, as closePanelAt
// has nothing else to restore from.
void openPanelAt(const PanelPlace& place, PanelSaveArea& area) {
    con::captureState(area.state);
    con::saveRect(place.saved.left, place.saved.top, place.saved.right, place.saved.bottom,
                  area.cells);
    drawShadowedFrame(place.frame.left, place.frame.top, place.frame.right, place.frame.bottom);
    con::setWindow(place.window.left, place.window.top, place.window.right, place.window.bottom);
}

void closePanelAt(const PanelPlace& place, const PanelSaveArea& area) {
    con::restoreRect(place.saved.left, place.saved.top, place.saved.right, place.saved.bottom,
                     area.cells);
    const ConsoleState& s = area.state;
    // The window comes back before the cursor, whose coordinates count from the window's corner.
    con::setWindow(s.windowLeft, s.windowTop, s.windowRight, s.windowBottom);
    con::gotoXY(s.cursorX, s.cursorY);
    con::setTextAttribute(s.attribute);
}

// Shares panelSaveArea with the picker and chooser panels, so opening one of these while another
// is open would overwrite the saved screen.
void openWorkPanel() {
    openPanelAt(WORK_PANEL, panelSaveArea);
}
void closeWorkPanel() {
    closePanelAt(WORK_PANEL, panelSaveArea);
}

// With its own save area this panel can lie over one of the others, but it must be closed first,
// since it saved the screen with that panel on it.
void openMessagePanel() {
    openPanelAt(MESSAGE_PANEL, messageSaveArea);
}
void closeMessagePanel() {
    closePanelAt(MESSAGE_PANEL, messageSaveArea);
}

void openPickerPanel() {
    openPanelAt(PICKER_PANEL, panelSaveArea);
}
void closePickerPanel() {
    closePanelAt(PICKER_PANEL, panelSaveArea);
}
