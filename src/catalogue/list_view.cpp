// The catalogue list of the main screen: ten rows in the console's current window, the cursor
// row on currentRecord, and the free-memory line below the last record.
//
// Single steps rewrite the two rows concerned and let the console scroll or insert a line; page
// steps and marking all redraw the window. Every step goes through nextRecord and previousRecord,
// so a damaged record ends the list instead of leading the cursor out of the arena.
#include "catalogue/list_view.h"

#include "catalogue/arena.h"
#include "catalogue/describe.h"
#include "platform/pc/console.h"
#include "ui/keys.h"
#include "ui/panels.h"

namespace {

constexpr uint8_t LIST_ATTRIBUTE = 112;
constexpr uint8_t FREE_MEMORY_ATTRIBUTE = 122;
constexpr uint8_t SCAN_DOWN = 80;

void printRow(uint16_t role) {
    setRowColour(role);
    describeBlock();
    printBlockRow();
}

} // namespace

void redrawList() {
    uint16_t kept = currentRecord;
    con::setTextAttribute(LIST_ATTRIBUTE);
    con::clearWindow();
    for (int row = 1; row <= LIST_ROWS; ++row) {
        if (row == 1) {
            setRowColour(ROLE_LIST_CURSOR);
        } else {
            con::putString("\r\n");
            setRowColour(ROLE_LIST_ROW);
        }
        if (!isCatalogueRecord(currentRecord)) {
            showFreeMemory();
            break;
        }
        describeBlock();
        printBlockRow();
        currentRecord = nextRecord(currentRecord);
    }
    currentRecord = kept;
    con::gotoXY(1, 1);
}

void showFreeMemory() {
    con::setTextAttribute(FREE_MEMORY_ATTRIBUTE);
    con::printFormatted("< Free memory = %lu >\r", 16UL * freeParagraphs());
    con::setTextAttribute(frameAttribute);
}

void moveCursorUp() {
    uint16_t previous = previousRecord(currentRecord);
    if (previous == currentRecord || !isCatalogueRecord(currentRecord)) {
        return;
    }
    printRow(ROLE_LIST_ROW);
    currentRecord = previous;
    // A line inserted at the top, or scrolled in at the bottom by moveCursorDown, is blank in the
    // colour of the row just left (light grey behind either mark), and a record row leaves the
    // last three cells of it as they are.
    if (con::whereY() == 1) {
        con::insertLine();
    } else {
        con::gotoXY(1, con::whereY() - 1);
    }
    describeBlock();
    setRowColour(ROLE_LIST_CURSOR);
    printBlockRow();
}

void moveCursorDown() {
    if (!isCatalogueRecord(currentRecord)) {
        return;
    }
    printRow(ROLE_LIST_ROW);
    uint16_t previous = currentRecord;
    currentRecord = nextRecord(currentRecord);
    con::putString("\r\n");
    if (!isCatalogueRecord(currentRecord)) {
        // Down on the last record: it keeps the cursor, with the free-memory line below it.
        currentRecord = previous;
        showFreeMemory();
        con::gotoXY(1, con::whereY() - 1);
    }
    describeBlock();
    setRowColour(ROLE_LIST_CURSOR);
    printBlockRow();
}

void pageUp() {
    if (previousRecord(currentRecord) == currentRecord) {
        return;
    }
    for (int i = 0; i < LIST_ROWS; ++i) {
        currentRecord = previousRecord(currentRecord);
    }
    redrawList();
}

void pageDown() {
    if (!isCatalogueRecord(nextRecord(currentRecord))) {
        return; // on the last record, or the catalogue is empty
    }
    for (int i = 0; i < LIST_ROWS; ++i) {
        uint16_t next = nextRecord(currentRecord);
        if (!isCatalogueRecord(next)) {
            break; // the cursor stays on the last record
        }
        currentRecord = next;
    }
    redrawList();
}

void toggleMark() {
    if (!isCatalogueRecord(currentRecord)) {
        return;
    }
    setRecordMark(currentRecord, uint8_t(recordMark(currentRecord) ^ 0xFF));
    lastKey = 0;
    lastScan = SCAN_DOWN;
    moveCursorDown();
}

void markAllRecords() {
    if (!isCatalogueRecord(currentRecord)) {
        return;
    }
    markAll();
    redrawList();
}

void unmarkAllRecords() {
    if (!isCatalogueRecord(currentRecord)) {
        return;
    }
    unmarkAll();
    redrawList();
}
