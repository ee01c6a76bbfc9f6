// Save to disk (F2): the marked records, in arena order, into a block file.
#include "disk/save.h"

#include "catalogue/arena.h"
#include "catalogue/describe.h"
#include "disk/block_file.h"
#include "disk/names.h"
#include "disk/picker.h"
#include "platform/dos/dos.h"
#include "platform/pc/console.h"
#include "platform/pc/memory.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/panels.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t KEY_ESC = 27;
constexpr uint16_t FIND_FILES = dos::ATTR_READ_ONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM;
constexpr uint16_t CHUNK_PARAGRAPHS = sizeof diskBuffer / 16;

void putInAttribute(uint8_t attribute, const char* text) {
    con::setTextAttribute(attribute);
    con::putString(text);
}

// The overwrite question in the message panel; 1 for yes. The panel is closed before this
// returns, so that the create that follows may fail into the message box or the hardware-error
// dialog, which use the same panel.
int confirmOverwrite(const char* name) {
    frameAttribute = 199;
    openMessagePanel();
    con::setTextAttribute(79);
    con::gotoXY(7, 2);
    con::printFormatted("File :%-14s", name);
    con::gotoXY(7, 6);
    con::putString(" Already exists.");
    con::gotoXY(7, 8);
    con::putString("Overwrite file ? ");
    putInAttribute(202, "(Y)");
    putInAttribute(207, "es/");
    putInAttribute(202, "(N)");
    putInAttribute(207, "o .");
    for (;;) {
        readKey();
        if (lastKey == KEY_ESC || lastKey == 'y' || lastKey == 'Y' || lastKey == 'n' ||
            lastKey == 'N') {
            break;
        }
    }
    closeMessagePanel();
    return lastKey == 'y' || lastKey == 'Y';
}

// A write that stores fewer bytes than asked is how DOS reports a full disk. It fails the save
// like any other failed write; no text of the error table names a full disk, so the message
// box shows its own text through the replaceable entry 0.
void showDiskFull() {
    setErrorTextZero("Disk full");
    errorCode = 0;
    showMessage();
    restoreErrorTextZero();
}

// Writes the record at currentRecord whole, in chunks of up to 32 paragraphs. 0 when a write
// failed or stored less than asked; the message has then been shown.
int writeRecord(uint16_t paragraphs) {
    for (uint32_t p = 0; p < paragraphs; p += CHUNK_PARAGRAPHS) {
        uint16_t chunk = uint16_t(std::min<uint32_t>(CHUNK_PARAGRAPHS, paragraphs - p));
        for (uint16_t q = 0; q < chunk; ++q) {
            std::memcpy(diskBuffer + q * 16, pc::paragraphBytes(uint16_t(currentRecord + p + q)),
                        16);
        }
        uint16_t written = 0;
        uint16_t code = dos::writeFile(saveHandle, diskBuffer, uint16_t(chunk * 16), written);
        if (code != dos::ERROR_NONE) {
            setErrorFromDos(code);
            showMessage();
            return 0;
        }
        if (written != chunk * 16) {
            showDiskFull();
            return 0;
        }
    }
    return 1;
}

void closeSaveFile() {
    uint16_t code = dos::closeFile(saveHandle);
    if (code != dos::ERROR_NONE) {
        setErrorFromDos(code);
        showMessage();
    }
}

// Name entry with the overwrite question, until a file has been created (1) or the user left
// with Esc (0). The work panel with the prompt is open throughout.
int createSaveFile() {
    int x = con::whereX();
    int y = con::whereY();
    char name[sizeof editBuffer];
    for (;;) {
        con::gotoXY(x, y);
        editLine();
        x = con::whereX();
        y = con::whereY();
        if (lastKey == KEY_ESC) {
            return 0;
        }
        typedFileName(editBuffer, name, sizeof name);
        if (dos::findFirst(name, FIND_FILES, findData) == dos::ERROR_NONE &&
            !confirmOverwrite(name)) {
            continue;
        }
        uint16_t code = dos::createFile(name, 0, saveHandle);
        if (code == dos::ERROR_NONE) {
            return 1;
        }
        setErrorFromDos(code);
        showMessage();
    }
}

} // namespace

int saveToDisk() {
    currentRecord = arenaStart;
    if (findNextWithMark(MARKED) == 0) {
        return 0;
    }
    currentRecord = arenaStart;
    promptFileName(OP_SAVE_DISK);
    if (!createSaveFile()) {
        closeWorkPanel();
        return 0;
    }
    closeWorkPanel();
    showOperationPanel(OP_SAVE_DISK, 0);
    prevRecordParagraphs = 0;
    uint16_t paragraphs;
    while ((paragraphs = findNextWithMark(MARKED)) != 0) {
        setRecordPrevParagraphs(currentRecord, prevRecordParagraphs);
        prevRecordParagraphs = paragraphs;
        describeBlock();
        con::setTextAttribute(31);
        printBlockInfo();
        if (!writeRecord(paragraphs)) {
            closeSaveFile();
            closeWorkPanel();
            return 0;
        }
        // Unmarks the block in the catalogue, and lets the next search move past it.
        setRecordMark(currentRecord, UNMARKED);
    }
    closeSaveFile();
    closeWorkPanel();
    return 1;
}
