// The block chooser's panel: the file path and the column header above its list.
#include "catalogue/describe.h"
#include "disk/load.h"
#include "platform/pc/console.h"
#include "ui/panel_place.h"

#include <cstring>

namespace {

// The heading row is 70 columns; a path that would reach the last one (and wrap the header onto
// the list's first row) is shown by its end, behind "...".
constexpr size_t HEADING_MAX = 69;
constexpr const char* ELLIPSIS = "...";

constexpr PanelPlace CHOOSER_PANEL{{4, 7, 78, 20}, {4, 7, 76, 19}, {6, 8, 75, 18}};

} // namespace

void openChooserPanel() {
    openPanelAt(CHOOSER_PANEL, panelSaveArea);
    con::setTextAttribute(26);
    const void* end = std::memchr(currentFileName, 0, sizeof currentFileName);
    size_t length =
        end ? size_t(static_cast<const char*>(end) - currentFileName) : sizeof currentFileName;
    if (length <= HEADING_MAX) {
        for (size_t i = 0; i < length; ++i) {
            con::putChar(uint8_t(currentFileName[i]));
        }
    } else {
        con::putString(ELLIPSIS);
        for (size_t i = length - (HEADING_MAX - 3); i < length; ++i) {
            con::putChar(uint8_t(currentFileName[i]));
        }
    }
    con::putString("\r\n");
    con::setTextAttribute(23);
    printListHeader();
    con::setWindow(6, 10, 75, 18);
}

void closeChooserPanel() {
    closePanelAt(CHOOSER_PANEL, panelSaveArea);
}
