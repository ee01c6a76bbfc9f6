// The tape commands of the main loop: load (F3), save (F4) and verify (F6).
#include "tape/commands.h"

#include "catalogue/arena.h"
#include "catalogue/describe.h"
#include "catalogue/list_view.h"
#include "platform/dos/dos.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "tape/reader.h"
#include "tape/timing.h"
#include "tape/writer.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/panels.h"

namespace {

constexpr uint8_t LIST_ATTRIBUTE = 112;
constexpr int16_t NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ESC_RELEASE_WAIT_MS = 1000;

const char* const PARITY_ERROR_TEXT = " Parity error on tape";
const char* const ABORTED_TEXT = " Tape operation aborted";
const char* const VERIFY_ERROR_TEXT = " Verify error on tape";
const char* const NO_PORT_TEXT = " No printer port for tape";
const char* const DISK_FULL_TEXT = "Disk full";

// Shows a text of the tape interface through the replaceable error text 0.
void showTapeText(const char* text) {
    errorCode = 0;
    setErrorTextZero(text);
    showMessage();
    restoreErrorTextZero();
    errorCode = 0;
}

// With no first parallel port (BIOS base 0) there is nothing to carry the signal, and ports 0
// and 1 belong to the DMA controller: refuse before anything touches a port.
bool refuseWithoutPort() {
    if (tapePortPresent()) {
        return false;
    }
    showTapeText(NO_PORT_TEXT);
    return true;
}

// The recording behind the line has failed (a full disk, a directory that has gone): the tape
// did not get the block. DOS names no full disk in the error table, so that one is shown
// through the replaceable entry 0 as a full disk is by the save to disk.
void showOutputError(uint16_t dosCode) {
    pc::enableInterrupts();
    if (dosCode == dos::ERROR_DISK_FULL) {
        showTapeText(DISK_FULL_TEXT);
    } else {
        setErrorFromDos(dosCode);
        showMessage();
    }
    setBorder(0);
}

} // namespace

void promptStartTape(uint16_t title) {
    showOperationPanel(title, 0);
    con::gotoXY(4, 8);
    con::putString("Start tape , then press any key .");
    readKey(); // any key starts, Esc included
    // The keyboard port shows Esc for as long as it is held, and the reader and the writer
    // would take a held Esc for an abort: let it go first (a stuck key is given up after 1 s).
    for (uint32_t ms = 0; ms < ESC_RELEASE_WAIT_MS && escPressed(); ++ms) {
        pc::delayMs(1);
    }
    closeWorkPanel();
}

void showTapeError(uint16_t result) {
    pc::enableInterrupts();
    const char* text = PARITY_ERROR_TEXT;
    if (result == TAPE_ABORTED) {
        text = ABORTED_TEXT;
    } else if (result == TAPE_MISMATCH) {
        text = VERIFY_ERROR_TEXT;
    }
    showTapeText(text);
    setBorder(0);
}

void loadFromTape() {
    if (refuseWithoutPort()) {
        return;
    }
    promptStartTape(OP_LOAD_TAPE);
    frameAttribute = LIST_ATTRIBUTE;
    con::setTextAttribute(LIST_ATTRIBUTE);
    con::clearWindow();
    showFreeMemory();
    for (;;) {
        currentRecord = endMarker;
        uint16_t result = readTapeBlock(TAPE_MODE_LOAD);
        if (result != TAPE_OK) {
            showTapeError(result);
            return;
        }
        if (!acceptNewRecord(recordParagraphs(currentRecord))) {
            errorCode = NOT_ENOUGH_MEMORY;
            showMessage();
            return;
        }
        describeBlock();
        printBlockRow();
        con::putString("\r\n");
        showFreeMemory();
    }
}

int saveToTape() {
    currentRecord = arenaStart;
    if (findNextWithMark(MARKED) == 0) {
        return 0;
    }
    if (refuseWithoutPort()) {
        return 0;
    }
    promptStartTape(OP_SAVE_TAPE);
    showOperationPanel(OP_SAVE_TAPE, 0);
    while (findNextWithMark(MARKED) != 0) {
        setBorder(0x3F);
        describeBlock();
        printBlockInfo();
        uint16_t result = writeTapeBlock();
        if (uint16_t outputError = pc::tapeOutputError(); outputError != dos::ERROR_NONE) {
            // The block is not on tape: it stays marked, for F4 again once there is room.
            setRecordMark(currentRecord, MARKED);
            showOutputError(outputError);
            closeWorkPanel();
            return 0;
        }
        if (result != TAPE_OK) {
            showTapeError(result);
            closeWorkPanel();
            return 0;
        }
    }
    setBorder(0);
    closeWorkPanel();
    return 1;
}

int verifyTape() {
    currentRecord = arenaStart;
    if (findNextWithMark(MARKED) == 0) {
        return 0;
    }
    if (refuseWithoutPort()) {
        return 0;
    }
    promptStartTape(OP_VERIFY_TAPE);
    showOperationPanel(OP_VERIFY_TAPE, 0);
    while (findNextWithMark(MARKED) != 0) {
        describeBlock();
        printBlockInfo();
        uint16_t result = readTapeBlock(TAPE_MODE_VERIFY);
        if (result == TAPE_OK) {
            continue; // the reader has cleared the record's mark
        }
        // A bad or differing block keeps the record marked: it is tried again with the next
        // block on tape.
        showTapeError(result);
        if (result == TAPE_ABORTED) {
            closeWorkPanel();
            return 0;
        }
    }
    closeWorkPanel();
    return 1;
}
