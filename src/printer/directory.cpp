// The printed directory of the marked blocks (F8), sent character by character to printer 0.
#include "printer/directory.h"

#include "catalogue/arena.h"
#include "catalogue/describe.h"
#include "catalogue/list_view.h"
#include "platform/pc/bios.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/panels.h"

#include <cstdio>

namespace {

constexpr uint8_t KEY_ESC = 27;
constexpr int16_t NO_SUCH_DEVICE = 15;

const char* const DIRECTORY_HEADING = "\r\n    DIRECTORY OF TAPE :\r\n    -------------------\r\n"
                                      "N.   TYPE    NAME       SIZE   START  END\r\n\r\n";

bool isAnswer(uint8_t key) {
    return key == KEY_ESC || key == 'y' || key == 'Y' || key == 'n' || key == 'N';
}

} // namespace

int printChar(uint8_t c) {
    uint8_t status = bios::printCharacter(0, c);
    if ((status & PRINTER_ERROR_MASK) != 0) {
        errorCode = NO_SUCH_DEVICE;
        return -1;
    }
    return 0;
}

int printString(const char* text) {
    for (; *text != 0; ++text) {
        if (printChar(uint8_t(*text)) == -1) {
            showMessage();
            return -1;
        }
    }
    return 0;
}

void printDirectory() {
    uint16_t kept = currentRecord;
    currentRecord = arenaStart;
    if (findNextWithMark(MARKED) == 0) {
        currentRecord = kept;
        return;
    }

    showOperationPanel(OP_PRINT_DIRECTORY, 1);
    do {
        readKey();
    } while (!isAnswer(lastKey));
    closeWorkPanel();
    if (lastKey != 'y' && lastKey != 'Y') {
        currentRecord = kept;
        redrawList();
        return;
    }

    unsigned number = 1;
    currentRecord = arenaStart;
    if (printString(DIRECTORY_HEADING) != 0) {
        currentRecord = kept;
        redrawList();
        return;
    }

    showOperationPanel(OP_PRINT_DIRECTORY, 0);
    while (findNextWithMark(MARKED) != 0) {
        // Clearing the mark is what moves the walk on to the next marked record.
        setRecordMark(currentRecord, UNMARKED);
        describeBlock();
        printBlockInfo();
        std::snprintf(directoryLine, sizeof directoryLine, "%-3u: %-7s %-10s %-s %-s %-s\r\n",
                      number, typeText, nameText, sizeText, startText, endText);
        if (printString(directoryLine) != 0) {
            // The record whose line did not get through stays marked, so that printing again
            // after the printer is fixed lists it.
            setRecordMark(currentRecord, MARKED);
            break;
        }
        number = uint16_t(number + 1);
    }
    closeWorkPanel();
    currentRecord = kept;
    redrawList();
}
