// The fixed places of the panels and the open/close steps they share (inside the dialog kit).
#pragma once

#include "ui/panels.h"

struct PanelRect {
    int left, top, right, bottom;
};

struct PanelPlace {
    PanelRect saved; // frame and shadow
    PanelRect frame;
    PanelRect window;
};

// Captures the console state, saves the screen under the panel, draws the shadowed frame in
// frameAttribute and sets the window.
void openPanelAt(const PanelPlace& place, PanelSaveArea& area);
// Puts back the screen, the window, the cursor and the text attribute kept in the save area.
void closePanelAt(const PanelPlace& place, const PanelSaveArea& area);
