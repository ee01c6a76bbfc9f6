// The drive and directory picker: a drive letter, then a paged listing of the current directory
// through which the user moves and into whose subdirectories the user steps.
#include "disk/picker.h"

#include "platform/dos/dos.h"
#include "platform/pc/console.h"
#include "platform/pc/keyboard.h"
#include "shell/startup.h" // getCurrentPath: the path line shows the current path as the shell does
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/panels.h"

#include <cstring>

namespace {

constexpr uint8_t KEY_ENTER = 13;
constexpr uint8_t KEY_ESC = 27;
constexpr int16_t NO_SUCH_FILE = 2;
constexpr uint16_t FIND_ALL_BUT_LABEL = 0xFFF7;
constexpr int DRIVE_COLUMN = 23;
constexpr int DRIVE_ROW = 5;
constexpr int LIST_ROWS = 10;
constexpr uint8_t ENTRY_ATTRIBUTE = 31;
constexpr uint8_t CURSOR_ATTRIBUTE = 112;
constexpr uint8_t PANEL_FRAME = 23;
// The listing window, and the same widened by the path line's row.
constexpr int LIST_LEFT = 12;
constexpr int LIST_TOP = 9;
constexpr int LIST_RIGHT = 69;
constexpr int LIST_BOTTOM = 18;
constexpr size_t PATH_LINE_COLUMNS = LIST_RIGHT - LIST_LEFT + 1;
constexpr size_t PATH_LABEL_COLUMNS = 8; // "Pathe : "

bool isDirectoryEntry(uint16_t index) {
    return pickerEntries[index][0] == '\\';
}

// Entries of the current directory of one kind in DOS order; returns how many there are up to
// and including the stored ones. Stores those after the first skip ones, up to a full page.
uint32_t collect(bool directories, uint32_t skip, uint32_t seen) {
    uint16_t code = dos::findFirst("*.*", FIND_ALL_BUT_LABEL, findData);
    while (code == dos::ERROR_NONE && pickerCount < PICKER_PAGE_SIZE) {
        bool isDirectory = (findData[dos::FIND_DATA_ATTRIBUTE] & dos::ATTR_DIRECTORY) != 0;
        if (isDirectory == directories) {
            if (seen >= skip) {
                char* entry = pickerEntries[pickerCount++];
                entry[0] = directories ? '\\' : ' ';
                const char* name = reinterpret_cast<const char*>(findData + dos::FIND_DATA_NAME);
                size_t n = 0;
                while (n < 12 && name[n] != 0) {
                    ++n;
                }
                std::memcpy(entry + 1, name, n);
                entry[1 + n] = 0;
            }
            ++seen;
        }
        code = dos::findNext(findData);
    }
    return seen;
}

// Prints the entries of the listing row that holds index on window row r.
void showPickerRow(int row, uint16_t index) {
    uint16_t first = uint16_t(index - index % 4);
    for (uint16_t i = first; i < first + 4 && i < pickerCount; ++i) {
        showPickerEntry(row, i);
    }
}

void showHighlighted(int row) {
    con::setTextAttribute(CURSOR_ATTRIBUTE);
    showPickerEntry(row, pickerIndex);
}

void unhighlight(int row) {
    con::setTextAttribute(ENTRY_ATTRIBUTE);
    showPickerEntry(row, pickerIndex);
}

// The highlight moves to another row: that row shows the entries of pickerIndex's row whatever
// it showed before (after a page change or the wrap to entry 0 it may have been blank), then the
// entry is highlighted.
void highlightOnRow(int row) {
    con::setTextAttribute(ENTRY_ATTRIBUTE);
    showPickerRow(row, pickerIndex);
    showHighlighted(row);
}

void moveUp() {
    if (pickerIndex < 4 && pickerPage == 1) {
        return;
    }
    int row = con::whereY();
    unhighlight(row);
    if (pickerIndex < 4) {
        --pickerPage;
        scanDirectory(pickerPage);
        pickerIndex = uint16_t(pickerIndex + PICKER_PAGE_SIZE - 4);
    } else {
        pickerIndex = uint16_t(pickerIndex - 4);
    }
    if (row == 1) {
        con::gotoXY(1, 1);
        con::insertLine();
        highlightOnRow(1);
    } else {
        highlightOnRow(row - 1);
    }
}

void moveDown() {
    uint16_t nextRow = uint16_t(4 * (pickerIndex / 4 + 1));
    if (nextRow >= pickerCount && pickerCount < PICKER_PAGE_SIZE) {
        return;
    }
    int row = con::whereY();
    unhighlight(row);
    if (pickerIndex + 4 < pickerCount) {
        pickerIndex = uint16_t(pickerIndex + 4);
    } else {
        ++pickerPage;
        if (scanDirectory(pickerPage)) {
            pickerIndex = uint16_t(pickerIndex % 4);
        } else {
            --pickerPage;
            scanDirectory(pickerPage);
            pickerIndex = nextRow;
        }
    }
    if (pickerIndex >= pickerCount) {
        pickerIndex = 0;
    }
    if (row == LIST_ROWS) {
        con::gotoXY(1, LIST_ROWS);
        con::putString("\r\n");
        highlightOnRow(LIST_ROWS);
    } else {
        highlightOnRow(row + 1);
    }
}

void moveLeft() {
    if (pickerIndex % 4 == 0) {
        return;
    }
    int row = con::whereY();
    unhighlight(row);
    --pickerIndex;
    showHighlighted(row);
}

void moveRight() {
    if (pickerIndex % 4 == 3 || pickerIndex + 1 >= pickerCount) {
        return;
    }
    int row = con::whereY();
    unhighlight(row);
    ++pickerIndex;
    showHighlighted(row);
}

// Enter on a directory entry: into it, listed from its start; the picker stays as it was when
// DOS refuses.
void enterDirectory() {
    uint16_t code = dos::changeDirectory(pickerEntries[pickerIndex] + 1);
    if (code != dos::ERROR_NONE) {
        setErrorFromDos(code);
        showMessage();
        return;
    }
    pickerIndex = 0;
    pickerCount = 0;
    pickerPage = 1;
    scanDirectory(1);
    drawPickerPage();
}

// The drive letter stage in the operation panel. 1 when a drive was taken (or kept), 0 on Esc.
int enterDrive() {
    showOperationPanel(OP_LOAD_DISK, 0);
    con::setTextAttribute(31);
    con::gotoXY(7, 5);
    con::putString("Select driver : ");
    con::gotoXY(5, 7);
    con::putString("Enter NEW drive letter below.");
    con::gotoXY(5, 8);
    con::printFormatted("Press  %c%c%c   for no chage.", 17, 196, 217);
    con::gotoXY(5, 9);
    con::putString("Press  Esc   to return.");
    con::gotoXY(DRIVE_COLUMN, DRIVE_ROW);
    con::setTextAttribute(122);
    con::printFormatted("%c", dos::getCurrentDrive() + 65);
    for (;;) {
        readKey();
        if (lastKey == KEY_ENTER || lastKey == KEY_ESC) {
            break;
        }
        int drive = int(lastKey & ~0x20) - 65;
        // Codes below A (digits, punctuation, Space, extended keys) keep the drive.
        if (drive < 0) {
            break;
        }
        uint8_t drives = dos::selectDisk(uint8_t(drive));
        if (drives >= drive) {
            break;
        }
        con::gotoXY(DRIVE_COLUMN, DRIVE_ROW);
        con::setTextAttribute(122);
        con::putChar(lastKey);
    }
    return lastKey != KEY_ESC;
}

} // namespace

int selectDrive() {
    pickerIndex = 0;
    pickerPage = 1;
    pickerCount = 0;
    if (!enterDrive()) {
        closeWorkPanel();
        return 0;
    }
    if (!scanDirectory(1)) {
        errorCode = NO_SUCH_FILE;
        showMessage();
        closeWorkPanel();
        return 0;
    }
    closeWorkPanel();
    // The light grey on blue of the operation panels, also when a hardware-error dialog during
    // the listing has left its own colour behind.
    frameAttribute = PANEL_FRAME;
    openPickerPanel();
    drawPickerPage();
    for (;;) {
        readKey();
        if (lastKey == KEY_ESC) {
            closePickerPanel();
            return 0;
        }
        if (lastKey == KEY_ENTER) {
            if (pickerCount == 0) {
                continue; // the directory could not be listed again: nothing to choose
            }
            if (isDirectoryEntry(pickerIndex)) {
                enterDirectory();
                continue;
            }
            closePickerPanel();
            return 1;
        }
        if (lastKey != 0) {
            continue;
        }
        switch (lastScan) {
        case pc::SCAN_UP:
            moveUp();
            break;
        case pc::SCAN_DOWN:
            moveDown();
            break;
        case pc::SCAN_LEFT:
            moveLeft();
            break;
        case pc::SCAN_RIGHT:
            moveRight();
            break;
        default:
            break;
        }
    }
}

int scanDirectory(uint16_t page) {
    uint32_t skip = uint32_t(page > 0 ? page - 1 : 0) * PICKER_PAGE_SIZE;
    pickerCount = 0;
    uint32_t seen = collect(true, skip, 0);
    if (pickerCount < PICKER_PAGE_SIZE) {
        collect(false, skip, seen);
    }
    return pickerCount > 0;
}

void drawPickerPage() {
    showPathLine();
    con::setTextAttribute(ENTRY_ATTRIBUTE);
    uint16_t index = uint16_t(4 * (pickerIndex / 4));
    for (int row = 1; row <= LIST_ROWS && index < pickerCount; ++row) {
        showPickerRow(row, index);
        index = uint16_t(index + 4);
    }
    if (pickerIndex < pickerCount) {
        showHighlighted(1);
    }
}

void showPickerEntry(int row, uint16_t index) {
    con::gotoXY((index % 4) * 14 + 1, row);
    con::printFormatted("%-13s ", pickerEntries[index]);
}

// A path too long for the line keeps its drive and its end: "C:\...\DEEP\DIR".
void showPathLine() {
    char path[96] = {};
    getCurrentPath(path);
    path[sizeof path - 1] = 0;
    constexpr size_t room = PATH_LINE_COLUMNS - PATH_LABEL_COLUMNS;
    char shown[room + 1];
    size_t length = std::strlen(path);
    if (length <= room) {
        std::memcpy(shown, path, length + 1);
    } else {
        std::memcpy(shown, path, 3);
        std::memcpy(shown + 3, "...", 3);
        std::memcpy(shown + 6, path + length - (room - 6), room - 6 + 1);
    }
    con::setWindow(LIST_LEFT, LIST_TOP - 1, LIST_RIGHT, LIST_BOTTOM);
    con::setTextAttribute(26);
    con::clearWindow();
    con::printFormatted("Pathe : %s", shown);
    con::setWindow(LIST_LEFT, LIST_TOP, LIST_RIGHT, LIST_BOTTOM);
}
