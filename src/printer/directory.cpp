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
// The mark of a record whose line has gone to the printer in this printout: it becomes
// UNMARKED once the printer has taken the whole printout, MARKED again when it has not.
constexpr uint8_t PRINTED_NOW = 0x01;

const char* const DIRECTORY_HEADING = "\r\n    DIRECTORY OF TAPE :\r\n    -------------------\r\n"
                                      "N.   TYPE    NAME       SIZE   START  END\r\n\r\n";

bool isAnswer(uint8_t key) {
    return key == KEY_ESC || key == 'y' || key == 'Y' || key == 'n' || key == 'N';
}

// The printout is over: a spooler that has not taken all of it (it ended first, or takes
// nothing) has printed none of it. Then the message box says so, unless a failed character
// has already shown it. 1 when the printout got through.
int endPrintout(bool messageShown) {
    if ((bios::endPrintJob(0) & PRINTER_ERROR_MASK) == 0) {
        return 1;
    }
    if (!messageShown) {
        errorCode = NO_SUCH_DEVICE;
        showMessage();
    }
    return 0;
}

// Gives every record printed in this printout its final mark.
void settlePrintedMarks(uint8_t mark) {
    currentRecord = arenaStart;
    while (findNextWithMark(PRINTED_NOW) != 0) {
        setRecordMark(currentRecord, mark);
    }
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
        endPrintout(true);
        currentRecord = kept;
        redrawList();
        return;
    }

    showOperationPanel(OP_PRINT_DIRECTORY, 0);
    bool failed = false;
    while (findNextWithMark(MARKED) != 0) {
        // Taking the mark away is what moves the walk on to the next marked record.
        setRecordMark(currentRecord, PRINTED_NOW);
        describeBlock();
        printBlockInfo();
        std::snprintf(directoryLine, sizeof directoryLine, "%-3u: %-7s %-10s %-s %-s %-s\r\n",
                      number, typeText, nameText, sizeText, startText, endText);
        if (printString(directoryLine) != 0) {
            // The record whose line did not get through stays marked, so that printing again
            // after the printer is fixed lists it.
            setRecordMark(currentRecord, MARKED);
            failed = true;
            break;
        }
        number = uint16_t(number + 1);
    }
    settlePrintedMarks(endPrintout(failed) ? UNMARKED : MARKED);
    closeWorkPanel();
    currentRecord = kept;
    redrawList();
}
