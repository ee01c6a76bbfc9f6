// The block chooser's panel: the file path and the column header above its list.
#include "catalogue/describe.h"
#include "disk/load.h"
#include "platform/console.h"
#include "ui/panel_place.h"

namespace {

constexpr PanelPlace CHOOSER_PANEL{{4, 7, 78, 20}, {4, 7, 76, 19}, {6, 8, 75, 18}};

} // namespace

void openChooserPanel() {
    openPanelAt(CHOOSER_PANEL, panelSaveArea);
    con::setTextAttribute(26);
    con::putString(currentFileName);
    con::putString("\r\n");
    con::setTextAttribute(23);
    printListHeader();
    con::setWindow(6, 10, 75, 18);
}

void closeChooserPanel() {
    closePanelAt(CHOOSER_PANEL, panelSaveArea);
}
