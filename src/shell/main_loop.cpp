// The main loop: one key, one action, run to its end; the quit question and the statistics.
#include "catalogue/arena.h"
#include "catalogue/delete.h"
#include "catalogue/list_view.h"
#include "disk/load.h"
#include "disk/save.h"
#include "platform/pc/console.h"
#include "printer/directory.h"
#include "shell/startup.h"
#include "tape/commands.h"
#include "tape/timing.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/panels.h"

namespace {

// A key with no character of its own arrives as 0 in lastKey, and dispatchExtended then goes by
// lastScan.
constexpr uint8_t KEY_EXTENDED = 0;
constexpr uint8_t KEY_ENTER = 13;
constexpr uint8_t KEY_ESC = 27;
constexpr uint8_t KEY_PLUS = 43;
constexpr uint8_t KEY_MINUS = 45;

constexpr uint8_t SCAN_F1 = 59;
constexpr uint8_t SCAN_F2 = 60;
constexpr uint8_t SCAN_F3 = 61;
constexpr uint8_t SCAN_F4 = 62;
constexpr uint8_t SCAN_F5 = 63;
constexpr uint8_t SCAN_F6 = 64;
constexpr uint8_t SCAN_F7 = 65;
constexpr uint8_t SCAN_F8 = 66;
constexpr uint8_t SCAN_UP = 72;
constexpr uint8_t SCAN_PGUP = 73;
constexpr uint8_t SCAN_DOWN = 80;
constexpr uint8_t SCAN_PGDN = 81;

// Load from disk appends records at endMarker and leaves the end marker unwritten.
void writeEndMarker() {
    // The marker is a record of no length; the F1 case writes it before relinkCatalogue runs.
    setRecordMark(endMarker, MARKED);
    setRecordParagraphs(endMarker, 0);
    setRecordTailBytes(endMarker, 0);
}

// The tape and print commands use currentRecord as their own walking pointer, so the selected
// record is kept here and put back before the list is redrawn.
void dispatchExtended() {
    uint16_t kept = currentRecord;
    switch (lastScan) {
    case SCAN_F1:
        loadFromDisk();
        writeEndMarker();
        relinkCatalogue();
        currentRecord = kept;
        redrawList();
        break;
    case SCAN_F2:
        saveToDisk();
        relinkCatalogue();
        currentRecord = kept;
        redrawList();
        break;
    case SCAN_F3:
        loadFromTape();
        relinkCatalogue();
        // Once a tape load has started, it returns with currentRecord at endMarker, not on the
        // record that was selected.
        currentRecord = kept;
        redrawList();
        break;
    case SCAN_F4:
        saveToTape();
        currentRecord = kept;
        redrawList();
        break;
    case SCAN_F5:
        deleteMarked();
        relinkCatalogue();
        // The kept position may no longer be the start of a record after a deletion, so the
        // selection returns to the arena's start.
        currentRecord = arenaStart;
        redrawList();
        break;
    case SCAN_F6:
        verifyTape();
        currentRecord = kept;
        redrawList();
        break;
    case SCAN_F7:
        showInformation();
        break;
    case SCAN_F8:
        printDirectory(); // keeps and puts back currentRecord and redraws by itself
        break;
    case SCAN_UP:
        moveCursorUp();
        break;
    case SCAN_PGUP:
        pageUp();
        break;
    case SCAN_DOWN:
        moveCursorDown();
        break;
    case SCAN_PGDN:
        pageDown();
        break;
    default:
        break;
    }
}

// 16 x a paragraph count, widened before the product so that it cannot overflow.
unsigned long bytesOf(uint16_t paragraphs) {
    // 4096 paragraphs give 65536 bytes, already one more than 16 bits can hold.
    return 16UL * uint32_t(paragraphs);
}

} // namespace

// No case leaves this loop: quitting goes through confirmQuit to shutdown, which does not return.
void runMainLoop() {
    for (;;) {
        readKey();
        switch (lastKey) {
        case KEY_EXTENDED:
            dispatchExtended();
            break;
        case KEY_ENTER:
            toggleMark();
            break;
        case KEY_ESC:
            confirmQuit();
            break;
        case KEY_PLUS:
            markAllRecords();
            break;
        case KEY_MINUS:
            unmarkAllRecords();
            break;
        case 'T':
        case 't':
            // Flips between 0x00, the normal speed set at start-up, and 0xFF. Keys are read here
            // only between commands, so this case cannot run in the middle of a tape block.
            turboMode ^= 0xFF;
            break;
        default:
            break;
        }
    }
}

void confirmQuit() {
    showOperationPanel(OP_QUIT, 1);
    for (;;) {
        readKey();
        if (lastKey == 'y' || lastKey == 'Y') {
            // Does not return, so the panel is closed only on the way back to the list; any key
            // that is no answer is read over.
            shutdown();
        }
        if (lastKey == 'n' || lastKey == 'N' || lastKey == KEY_ESC) {
            break;
        }
    }
    closeWorkPanel();
}

void showInformation() {
    // F6 and F8 can clear marks without relinking in dispatchExtended, so the catalogue is
    // relinked before its totals are shown.
    relinkCatalogue();
    showOperationPanel(OP_INFO, 0);
    con::putString("\r\n");
    con::putString("\r\n");
    // The differences are in paragraphs: with arenaStart 0x2000, endMarker 0x3000 and arenaLimit
    // 0xA000, the size is 524288 bytes, made up of 65536 used and 458752 free.
    con::printFormatted("\r\n      Memory size    : %-lu",
                        bytesOf(uint16_t(arenaLimit - arenaStart)));
    con::printFormatted("\r\n      Free memory    : %-lu",
                        bytesOf(uint16_t(arenaLimit - endMarker)));
    con::printFormatted("\r\n      Nambe file     : %-u", unsigned(recordCount));
    con::printFormatted("\r\n      File's memory  : %-lu",
                        bytesOf(uint16_t(endMarker - arenaStart)));
    con::printFormatted("\r\n      Selected memory: %-lu", bytesOf(markedParagraphs));
    con::printFormatted("\r\n      Selected files : %-u", unsigned(markedCount));
    // Whatever key closes the panel is used up here, so Esc does not also bring up the quit
    // question.
    readKey();
    closeWorkPanel();
}
