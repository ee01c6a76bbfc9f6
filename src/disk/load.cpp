// Load from disk (F1): find a block file, check it, choose its records and append them.
#include "disk/load.h"

#include "catalogue/arena.h"
#include "catalogue/describe.h"
#include "disk/block_file.h"
#include "disk/names.h"
#include "disk/picker.h"
#include "platform/dos/dos.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/panels.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t KEY_ENTER = 13;
constexpr uint8_t KEY_ESC = 27;
constexpr uint16_t FIND_ANY = dos::ATTR_READ_ONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM |
                              dos::ATTR_DIRECTORY | dos::ATTR_ARCHIVE;
constexpr size_t NAME_BYTES = sizeof currentFileName;
constexpr uint16_t CHUNK_PARAGRAPHS = sizeof diskBuffer / 16;
constexpr uint16_t LAST_POSITION = 0xFFFF;
// Error numbers of the message box.
constexpr int16_t NO_SUCH_FILE = 2;
constexpr int16_t NOT_ENOUGH_MEMORY = 8;
constexpr int16_t INVALID_DATA = 13;

// ---- Chooser marks ---------------------------------------------------------------------------

// Records past the first 1024 of a file have no bit of their own in chooserMarks: they follow
// chooserMarksBeyond, which (A)ll and + set and - clears, and Enter does not change it. So
// (A)ll loading file loads every record, and nothing outside chooserMarks is read or written.
uint8_t chooserMarkOf(uint32_t position) {
    if (position >= CHOOSER_MARK_POSITIONS) {
        return chooserMarksBeyond;
    }
    return (chooserMarks[position / 8] >> (position % 8)) & 1 ? CHOSEN : UNCHOSEN;
}

void setChooserMarkAt(uint32_t position) {
    setRecordOrdinal(endMarker, uint16_t(position));
    setRecordMark(endMarker, chooserMarkOf(position));
}

void setAllChooserMarks(uint8_t value) {
    std::memset(chooserMarks, value, sizeof chooserMarks);
    chooserMarksBeyond = value;
}

// ---- Small dialog pieces ---------------------------------------------------------------------

void putAt(int column, int row, uint8_t attribute, const char* text) {
    con::gotoXY(column, row);
    con::setTextAttribute(attribute);
    con::putString(text);
}

void showChoice(int row, const char* letter, const char* rest) {
    putAt(7, row, 26, letter);
    con::setTextAttribute(31);
    con::putString(rest);
}

// Reads keys until Esc or one of the letters (either case); returns that key.
uint8_t readChoice(char first, char second) {
    for (;;) {
        readKey();
        uint8_t upper = uint8_t(lastKey & ~0x20);
        if (lastKey == KEY_ESC || (lastKey != 0 && (upper == first || upper == second))) {
            return lastKey;
        }
    }
}

void closeLoadFile() {
    dos::closeFile(loadHandle);
}

// ---- Path search -----------------------------------------------------------------------------

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}
bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
char upperCase(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

// A path being built in a fixed buffer; overflow marks it as unusable.
struct PathText {
    char text[160];
    size_t length;
    bool overflow;
};

void clearPath(PathText& path) {
    path.text[0] = 0;
    path.length = 0;
    path.overflow = false;
}

void addChar(PathText& path, char c) {
    if (path.length + 1 >= sizeof path.text) {
        path.overflow = true;
        return;
    }
    path.text[path.length++] = c;
    path.text[path.length] = 0;
}

void addText(PathText& path, const char* s, size_t n) {
    for (size_t i = 0; i < n && s[i]; ++i) {
        addChar(path, s[i]);
    }
}

// Builds drive:\dir\file in full: a relative directory is taken below the current directory of
// the drive; . and .. are resolved, slashes become backslashes, letters upper case.
bool fullName(int drive, const char* dir, size_t dirLength, const char* file, PathText& out) {
    PathText joined;
    clearPath(joined);
    if (dirLength == 0 || !isSeparator(dir[0])) {
        char current[80] = {};
        if (dos::getCurrentDirectory(uint8_t(drive + 1), current) != dos::ERROR_NONE) {
            current[0] = 0;
        }
        current[sizeof current - 1] = 0;
        addChar(joined, '\\');
        addText(joined, current, sizeof current);
        addChar(joined, '\\');
    }
    addText(joined, dir, dirLength);
    addChar(joined, '\\');
    addText(joined, file, std::strlen(file));
    if (joined.overflow) {
        return false;
    }
    clearPath(out);
    addChar(out, char('A' + drive));
    addChar(out, ':');
    // Components between separators; out holds "X:" followed by "\component" for each kept one.
    const char* p = joined.text;
    while (*p) {
        while (isSeparator(*p)) {
            ++p;
        }
        const char* start = p;
        while (*p && !isSeparator(*p)) {
            ++p;
        }
        size_t n = size_t(p - start);
        if (n == 0 || (n == 1 && start[0] == '.')) {
            continue;
        }
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            while (out.length > 2 && out.text[out.length - 1] != '\\') {
                --out.length;
            }
            if (out.length > 2) {
                --out.length;
            }
            out.text[out.length] = 0;
            continue;
        }
        addChar(out, '\\');
        for (size_t i = 0; i < n; ++i) {
            addChar(out, upperCase(start[i]));
        }
    }
    return !out.overflow;
}

// One candidate: found when DOS find-first finds it; the result then ends with the name as DOS
// gives it (the short form of a long host name).
bool tryCandidate(int drive, const char* dir, size_t dirLength, const char* file, char* result) {
    PathText candidate;
    clearPath(candidate);
    if (!fullName(drive, dir, dirLength, file, candidate)) {
        return false;
    }
    if (dos::findFirst(candidate.text, FIND_ANY, findData) != dos::ERROR_NONE) {
        return false;
    }
    char* lastSeparator = std::strrchr(candidate.text, '\\');
    if (lastSeparator == nullptr) {
        return false;
    }
    candidate.length = size_t(lastSeparator + 1 - candidate.text);
    candidate.text[candidate.length] = 0;
    const char* found = reinterpret_cast<const char*>(findData + dos::FIND_DATA_NAME);
    addText(candidate, found, 12);
    if (candidate.overflow || candidate.length >= NAME_BYTES) {
        return false;
    }
    std::memcpy(result, candidate.text, candidate.length + 1);
    return true;
}

// ---- Loading a record's rest -----------------------------------------------------------------

// Reads paragraphs 3 onwards of the record whose head lies at endMarker, straight after the head
// in the file. 0 after a failed read, and when the file ends inside the record: a partial record
// is never appended, and the user is told that the file is damaged ("Invalid data").
int readRecordRest(uint16_t paragraphs) {
    uint32_t remaining = paragraphs > 3 ? paragraphs - 3u : 0;
    uint16_t to = uint16_t(endMarker + 3);
    while (remaining > 0) {
        uint16_t chunk = uint16_t(std::min<uint32_t>(CHUNK_PARAGRAPHS, remaining));
        uint16_t got = 0;
        uint16_t code = dos::readFile(loadHandle, diskBuffer, uint16_t(chunk * 16), got);
        if (code != dos::ERROR_NONE) {
            setErrorFromDos(code);
            showMessage();
            return 0;
        }
        if (got != chunk * 16) {
            errorCode = INVALID_DATA;
            showMessage();
            return 0;
        }
        for (uint16_t q = 0; q < chunk; ++q) {
            std::memcpy(pc::paragraphBytes(uint16_t(to + q)), diskBuffer + q * 16, 16);
        }
        to = uint16_t(to + chunk);
        remaining -= chunk;
    }
    return 1;
}

// ---- The chooser's cursor --------------------------------------------------------------------

void showChooserRow(uint16_t role) {
    setRowColour(role);
    describeHead();
    printBlockRow();
}

// The cursor is on the record at position and offset, reached by a forward walk from the start
// or by steps back: a checkpoint when its position is the next one to know. Steps back only
// come to positions below one already passed, so every checkpoint comes from a forward walk.
void noteChooserPosition(uint16_t position, uint32_t offset) {
    if (position == 0) {
        chooserCheckpointCount = 0; // the file is drawn from its start: a new file, maybe
    }
    if (position % CHOOSER_CHECKPOINT_SPACING == 0 &&
        position / CHOOSER_CHECKPOINT_SPACING == chooserCheckpointCount) {
        chooserCheckpoints[chooserCheckpointCount++] = offset;
    }
}

// The step back from the record at offset, to the record before it, whose head then lies at the
// end-marker place. The back link is followed only when the record it leads to ends at offset;
// otherwise (a file joined from two block files, whose second part starts its chain at 0 again,
// or a damaged link) the record before is found by walking forward from the last checkpoint
// below it, at most CHOOSER_CHECKPOINT_SPACING records. Either way the cursor never shows a wrong
// record or a wrong position.
bool stepBack(uint16_t position, uint32_t& offset) {
    if (offset == 0 || position == 0) {
        return false;
    }
    uint32_t back = uint32_t(recordPrevParagraphs(endMarker)) * 16;
    if (back >= RECORD_MIN_PARAGRAPHS * 16u && back <= offset && readRecordHead(offset - back) &&
        uint32_t(recordParagraphs(endMarker)) * 16 == back) {
        offset -= back;
        return true;
    }
    uint16_t checkpoint = uint16_t((position - 1) / CHOOSER_CHECKPOINT_SPACING);
    uint32_t from = checkpoint < chooserCheckpointCount ? chooserCheckpoints[checkpoint] : 0;
    while (readRecordHead(from)) {
        uint32_t next = from + uint32_t(recordParagraphs(endMarker)) * 16;
        if (next == offset) {
            offset = from;
            return true;
        }
        if (next > offset) {
            break;
        }
        from = next;
    }
    readRecordHead(offset); // the head under the cursor back at the end-marker place
    setChooserMarkAt(position);
    return false;
}

void moveCursor(int down, uint16_t count) {
    chooserOffset = moveChooserCursor(chooserOrdinal, down, count, chooserOffset);
    chooserOrdinal = recordOrdinal(endMarker);
}

void drawChooserAnew() {
    con::setTextAttribute(23);
    con::clearWindow();
    chooserOrdinal = 0;
    chooserOffset = 0;
    moveCursor(1, CHOOSER_STEP);
}

// Finds the file by the picker: 1 with currentFileName set and the work panel with the name
// prompt open, 0 when the command ends.
int findByPicker() {
    if (!selectDrive()) {
        if (lastKey != KEY_ESC) {
            errorCode = NO_SUCH_FILE;
            showMessage();
        }
        return 0;
    }
    promptFileName(OP_LOAD_DISK);
    if (!searchPath(pickerEntries[pickerIndex] + 1, currentFileName)) {
        errorCode = NO_SUCH_FILE;
        showMessage();
        closeWorkPanel();
        return 0;
    }
    return 1;
}

// Finds the file by a typed name, as findByPicker. Esc always leaves, also when the text names a
// file: it is the user's way out of every dialog of the program.
int findByName() {
    promptFileName(OP_LOAD_DISK);
    int x = con::whereX();
    int y = con::whereY();
    for (;;) {
        con::gotoXY(x, y);
        editLine();
        x = con::whereX();
        y = con::whereY();
        if (lastKey == KEY_ESC) {
            closeWorkPanel();
            return 0;
        }
        if (searchPath(editBuffer, currentFileName)) {
            return 1;
        }
        if (editCursor >= editCapacity) {
            closeWorkPanel();
            return 0;
        }
        errorCode = NO_SUCH_FILE;
        showMessage();
    }
}

// Opens currentFileName and checks that it begins with a record; the work panel is closed.
int openBlockFile() {
    con::printFormatted("\r%36s\r%s", "", currentFileName);
    pc::delayMs(1000);
    uint16_t code = dos::openFile(currentFileName, dos::OPEN_READ, loadHandle);
    if (code != dos::ERROR_NONE) {
        setErrorFromDos(code);
        showMessage();
        closeWorkPanel();
        return 0;
    }
    if (!readRecordHead(0)) {
        errorCode = INVALID_DATA;
        showMessage();
        closeWorkPanel();
        closeLoadFile();
        return 0;
    }
    closeWorkPanel();
    return 1;
}

} // namespace

void setChooserMark(uint16_t position) {
    setChooserMarkAt(position);
}

void toggleChooserMark(uint16_t position) {
    if (position >= CHOOSER_MARK_POSITIONS) {
        return;
    }
    setRecordMark(endMarker, uint8_t(recordMark(endMarker) ^ 0xFF));
    chooserMarks[position / 8] ^= uint8_t(1u << (position % 8));
}

uint32_t moveChooserCursor(uint16_t position, int down, uint16_t count, uint32_t offset) {
    if (!readRecordHead(offset)) {
        return offset;
    }
    noteChooserPosition(position, offset);
    setChooserMarkAt(position);
    showChooserRow(ROLE_CHOOSER_ROW);
    for (uint16_t k = 0; k < count; ++k) {
        if (!down) {
            if (!stepBack(position, offset)) {
                break;
            }
            if (con::whereY() == 1) {
                con::insertLine();
            } else {
                con::gotoXY(1, con::whereY() - 1);
            }
            --position;
            setChooserMarkAt(position);
            showChooserRow(ROLE_CHOOSER_ROW);
        } else {
            uint32_t next = offset + uint32_t(recordParagraphs(endMarker)) * 16;
            if (position == LAST_POSITION || !readRecordHead(next)) {
                break;
            }
            ++position;
            offset = next;
            noteChooserPosition(position, offset);
            setChooserMarkAt(position);
            setRowColour(ROLE_CHOOSER_ROW);
            describeHead();
            newLine();
            printBlockRow();
        }
    }
    showChooserRow(ROLE_CHOOSER_CURSOR);
    return offset;
}

int searchPath(const char* name, char* result) {
    char text[NAME_BYTES];
    typedFileName(name, text, sizeof text);
    int drive = -1;
    const char* rest = text;
    if (isLetter(text[0]) && text[1] == ':') {
        drive = upperCase(text[0]) - 'A';
        rest = text + 2;
    }
    const char* file = rest;
    for (const char* p = rest; *p; ++p) {
        if (isSeparator(*p)) {
            file = p + 1;
        }
    }
    // A name with wildcards would match some other file; an empty one names a directory.
    if (*file == 0 || std::strpbrk(file, "*?") != nullptr) {
        return 0;
    }
    int current = dos::getCurrentDrive();
    if (tryCandidate(drive >= 0 ? drive : current, rest, size_t(file - rest), file, result)) {
        return 1;
    }
    const char* entry = dos::pathVariable();
    while (*entry) {
        const char* end = std::strchr(entry, ';');
        size_t length = end ? size_t(end - entry) : std::strlen(entry);
        const char* dir = entry;
        size_t dirLength = length;
        int entryDrive = current;
        if (length >= 2 && isLetter(entry[0]) && entry[1] == ':') {
            entryDrive = upperCase(entry[0]) - 'A';
            dir += 2;
            dirLength -= 2;
        }
        if (length > 0) {
            // An entry without a directory stands for the root.
            const char* where = dirLength > 0 ? dir : "\\";
            if (tryCandidate(entryDrive, where, dirLength > 0 ? dirLength : 1, file, result)) {
                return 1;
            }
        }
        entry += length;
        if (*entry == ';') {
            ++entry;
        }
    }
    return 0;
}

int chooseRecords() {
    frameAttribute = 23;
    openChooserPanel();
    chooserOrdinal = 0;
    chooserOffset = 0;
    moveCursor(1, CHOOSER_STEP);
    for (;;) {
        readKey();
        if (lastKey == 0) {
            switch (lastScan) {
            case pc::SCAN_F1:
                closeChooserPanel();
                return 1;
            case pc::SCAN_UP:
                moveCursor(0, 1);
                break;
            case pc::SCAN_PGUP:
                moveCursor(0, CHOOSER_STEP);
                break;
            case pc::SCAN_DOWN:
                moveCursor(1, 1);
                break;
            case pc::SCAN_PGDN:
                moveCursor(1, CHOOSER_STEP);
                break;
            default:
                break;
            }
        } else if (lastKey == KEY_ENTER) {
            toggleChooserMark(chooserOrdinal);
            showChooserRow(ROLE_CHOOSER_CURSOR);
            moveCursor(1, 1);
        } else if (lastKey == '+') {
            setAllChooserMarks(CHOSEN);
            drawChooserAnew();
        } else if (lastKey == '-') {
            setAllChooserMarks(UNCHOSEN);
            drawChooserAnew();
        } else if (lastKey == KEY_ESC) {
            closeChooserPanel();
            return 0;
        }
    }
}

int loadChosenRecords() {
    showOperationPanel(OP_LOAD_DISK, 0);
    uint32_t position = 0;
    uint32_t offset = 0;
    while (readRecordHead(offset)) {
        uint16_t paragraphs = recordParagraphs(endMarker);
        offset += uint32_t(paragraphs) * 16;
        currentRecord = endMarker;
        setChooserMarkAt(position);
        setRowColour(ROLE_CHOOSER_ROW);
        describeHead();
        printBlockInfo();
        if (recordMark(endMarker) == CHOSEN) {
            if (uint32_t(endMarker) + paragraphs >= arenaLimit) {
                errorCode = NOT_ENOUGH_MEMORY;
                showMessage();
                break;
            }
            if (headBytes < expectedHeadBytes()) {
                errorCode = INVALID_DATA; // the file ends inside this record's head
                showMessage();
                break;
            }
            if (!readRecordRest(paragraphs)) {
                break;
            }
            acceptNewRecord(paragraphs);
        }
        ++position;
    }
    uint16_t code = dos::closeFile(loadHandle);
    if (code != dos::ERROR_NONE) {
        setErrorFromDos(code);
        showMessage();
    }
    closeWorkPanel();
    return 1;
}

int loadFromDisk() {
    currentRecord = endMarker;
    showOperationPanel(OP_LOAD_DISK, 0);
    showChoice(5, "(S)", "earch file.");
    showChoice(7, "(I)", "nput name file.");
    uint8_t key = readChoice('S', 'I');
    closeWorkPanel();
    if (key == KEY_ESC) {
        return 0;
    }
    bool byPicker = (key & ~0x20) == 'S';
    for (;;) {
        if (!(byPicker ? findByPicker() : findByName())) {
            return 0;
        }
        if (!openBlockFile()) {
            return 0;
        }
        showOperationPanel(OP_LOAD_DISK, 0);
        showChoice(5, "(A)", "ll loading file.");
        showChoice(7, "(S)", "earch file.");
        putAt(7, 9, 31, "Use keys from main menu.");
        key = readChoice('A', 'S');
        closeWorkPanel();
        setAllChooserMarks(UNCHOSEN);
        if (key == KEY_ESC) {
            closeLoadFile();
            return 0;
        }
        if ((key & ~0x20) == 'A') {
            setAllChooserMarks(CHOSEN);
            return loadChosenRecords();
        }
        if (chooseRecords()) {
            return loadChosenRecords();
        }
        closeLoadFile();
        byPicker = true; // Esc in the chooser goes back to the picker
    }
}
