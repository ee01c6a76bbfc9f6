/*
 * Keeps one shared console state (window, cursor, attribute, screen size) and draws directly into
 * the character and attribute cells of video memory. Characters pass through putChar, which turns
 * line ends and full rows into lineFeed; that scrolls the window when the cursor is on its bottom
 * row. Scrolling, inserting and deleting move cells only within the window's columns, while
 * saving, restoring and reading use screen coordinates. resetConsole and setVideoMode rebuild the
 * state first and then blank the cells, because blanking uses the current attribute.
 */
#include "platform/pc/console.h"

#include "platform/pc/cp437.h"
#include "platform/pc/memory.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace con {
namespace {

struct Console {
    int windowLeft = 1, windowTop = 1, windowRight = 80, windowBottom = 25;
    int cursorX = 1, cursorY = 1; // relative to the window
    uint8_t attribute = 7;
    uint8_t normalAttribute = 7;
    uint8_t videoMode = 3;
    int rows = 25;
    int columns = 80;
    bool directVideo = true;
};

Console console;

// Both coordinates are 1-based: column 3, row 2 lies (1 * 80 + 2) * 2 = 164 bytes past the start
// of the segment. There is no range check, so the caller must stay within the 80 x 50 cells.
uint8_t* cell(int column, int row) {
    return &pc::memory[(uint32_t(pc::VIDEO_SEGMENT) << 4) +
                       uint32_t(((row - 1) * VIDEO_COLUMNS + (column - 1)) * 2)];
}

// The limits are those of the current mode: a rectangle reaching row 50 is refused while the
// screen has 25 rows. A single cell passes; swapped edges do not.
bool fitsScreen(int left, int top, int right, int bottom) {
    return left >= 1 && top >= 1 && right <= console.columns && bottom <= console.rows &&
           left <= right && top <= bottom;
}

void blankRow(int row, int left, int right) {
    for (int c = left; c <= right; ++c) {
        cell(c, row)[0] = ' ';
        cell(c, row)[1] = console.attribute;
    }
}

void copyRow(int from, int to, int left, int right) {
    std::memmove(cell(left, to), cell(left, from), size_t(right - left + 1) * 2);
}

// Goes from the top down so that each row is read before it is overwritten. In a window one row
// high the loop does nothing and the row is just blanked.
void scrollUp() {
    for (int r = console.windowTop; r < console.windowBottom; ++r) {
        copyRow(r + 1, r, console.windowLeft, console.windowRight);
    }
    blankRow(console.windowBottom, console.windowLeft, console.windowRight);
}

int windowWidth() {
    return console.windowRight - console.windowLeft + 1;
}
int windowHeight() {
    return console.windowBottom - console.windowTop + 1;
}

// The column stays as it is; a caller that wants the start of the next row sets cursorX itself, as
// putChar does when it wraps.
void lineFeed() {
    if (console.cursorY >= windowHeight()) {
        scrollUp();
        console.cursorY = windowHeight();
    } else {
        ++console.cursorY;
    }
}

} // namespace

void setWindow(int left, int top, int right, int bottom) {
    if (!fitsScreen(left, top, right, bottom)) {
        return;
    }
    console.windowLeft = left;
    console.windowTop = top;
    console.windowRight = right;
    console.windowBottom = bottom;
    // The old cursor could lie outside a smaller window, and putChar writes at the cursor without
    // checking it.
    console.cursorX = 1;
    console.cursorY = 1;
}

void gotoXY(int x, int y) {
    if (x < 1 || y < 1 || x > windowWidth() || y > windowHeight()) {
        return;
    }
    console.cursorX = x;
    console.cursorY = y;
}

int whereX() {
    return console.cursorX;
}
int whereY() {
    return console.cursorY;
}
void setTextAttribute(uint8_t attribute) {
    console.attribute = attribute;
}
uint8_t textAttribute() {
    return console.attribute;
}

void putChar(uint8_t character) {
    switch (character) {
    case '\r':
        console.cursorX = 1;
        return;
    case '\n':
        lineFeed();
        return;
    case 7:
        return; // the bell prints nothing
    default:
        break;
    }
    // Window edge and cursor both count from 1, hence the -1: with the window's left edge at 10,
    // cursorX 1 is screen column 10.
    uint8_t* c =
        cell(console.windowLeft + console.cursorX - 1, console.windowTop + console.cursorY - 1);
    c[0] = character;
    c[1] = console.attribute;
    // Wrapping at once, rather than before the next character, keeps the cursor inside the window
    // between calls.
    if (++console.cursorX > windowWidth()) {
        console.cursorX = 1;
        lineFeed();
    }
}

void putString(const char* text) {
    for (; *text; ++text) {
        // The cast keeps codes 128 to 255 as glyph numbers where char is signed.
        putChar(uint8_t(*text));
    }
}

int printFormatted(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // At most 1023 characters reach the screen, but the result is the length of the whole
    // formatted text, so it can be larger than what was printed.
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    putString(buffer);
    return n;
}

void clearWindow() {
    for (int r = console.windowTop; r <= console.windowBottom; ++r) {
        blankRow(r, console.windowLeft, console.windowRight);
    }
    console.cursorX = 1;
    console.cursorY = 1;
}

// Goes from the bottom up, the reverse of scrollUp, because rows move down and each must be copied
// before it is overwritten. The cursor does not move.
void insertLine() {
    int row = console.windowTop + console.cursorY - 1;
    for (int r = console.windowBottom; r > row; --r) {
        copyRow(r - 1, r, console.windowLeft, console.windowRight);
    }
    blankRow(row, console.windowLeft, console.windowRight);
}

// Rows below the cursor move up one, so the copy runs downwards; on the bottom row only the
// blanking is left.
void deleteLine() {
    int row = console.windowTop + console.cursorY - 1;
    for (int r = row; r < console.windowBottom; ++r) {
        copyRow(r + 1, r, console.windowLeft, console.windowRight);
    }
    blankRow(console.windowBottom, console.windowLeft, console.windowRight);
}

bool saveRect(int left, int top, int right, int bottom, uint8_t* buffer) {
    if (!fitsScreen(left, top, right, bottom)) {
        return false;
    }
    size_t rowBytes = size_t(right - left + 1) * 2;
    // The buffer is packed while screen rows are 160 bytes apart: for 10 columns it advances 20
    // bytes a row.
    for (int r = top; r <= bottom; ++r, buffer += rowBytes) {
        std::memcpy(buffer, cell(left, r), rowBytes);
    }
    return true;
}

// The buffer carries no dimensions, so the rectangle must have the same width and height as the
// one saved; its position may differ.
bool restoreRect(int left, int top, int right, int bottom, const uint8_t* buffer) {
    if (!fitsScreen(left, top, right, bottom)) {
        return false;
    }
    size_t rowBytes = size_t(right - left + 1) * 2;
    for (int r = top; r <= bottom; ++r, buffer += rowBytes) {
        std::memcpy(cell(left, r), buffer, rowBytes);
    }
    return true;
}

void captureState(ConsoleState& state) {
    state.windowLeft = uint8_t(console.windowLeft);
    state.windowTop = uint8_t(console.windowTop);
    state.windowRight = uint8_t(console.windowRight);
    state.windowBottom = uint8_t(console.windowBottom);
    state.attribute = console.attribute;
    state.normalAttribute = console.normalAttribute;
    state.videoMode = console.videoMode;
    state.screenRows = uint8_t(console.rows);
    state.screenColumns = uint8_t(console.columns);
    state.cursorX = uint8_t(console.cursorX);
    state.cursorY = uint8_t(console.cursorY);
}

void setVideoMode(int mode) {
    console.videoMode = uint8_t(mode);
    // Only VIDEO_MODE_80X50 gives 50 rows. Every other number gives 25, though it is still
    // recorded as the mode.
    console.rows = mode == VIDEO_MODE_80X50 ? 50 : 25;
    console.columns = 80;
    console.attribute = console.normalAttribute;
    console.windowLeft = 1;
    console.windowTop = 1;
    console.windowRight = console.columns;
    console.windowBottom = console.rows;
    // Clears all 50 rows even for a 25-row mode, so no old text stays in the cells below the
    // visible screen.
    for (int r = 1; r <= VIDEO_ROWS; ++r) {
        blankRow(r, 1, VIDEO_COLUMNS);
    }
    console.cursorX = 1;
    console.cursorY = 1;
}

void setDirectVideo(bool on) {
    console.directVideo = on;
}

uint8_t cellCharacter(int column, int row) {
    return cell(column, row)[0];
}
uint8_t cellAttribute(int column, int row) {
    return cell(column, row)[1];
}

// The result can be longer than 80 bytes, since glyphs outside ASCII take several bytes in UTF-8.
std::string rowText(int row) {
    std::string out;
    for (int c = 1; c <= console.columns; ++c) {
        pc::appendUtf8(out, pc::cp437ToUnicode(cellCharacter(c, row)));
    }
    return out;
}

std::string screenText() {
    std::string out;
    for (int r = 1; r <= console.rows; ++r) {
        out += rowText(r);
        out += '\n';
    }
    return out;
}

int screenRows() {
    return console.rows;
}
int screenColumns() {
    return console.columns;
}
int cursorScreenColumn() {
    return console.windowLeft + console.cursorX - 1;
}
int cursorScreenRow() {
    return console.windowTop + console.cursorY - 1;
}

void resetConsole(int rows) {
    // Starting from the defaults restores the full-width window, the cursor and attribute 7; only
    // the fields that depend on the row count are then set. Any count but 50 means 25.
    console = Console{};
    console.rows = rows == 50 ? 50 : 25;
    console.videoMode = uint8_t(console.rows == 50 ? VIDEO_MODE_80X50 : 3);
    console.windowBottom = console.rows;
    for (int r = 1; r <= VIDEO_ROWS; ++r) {
        blankRow(r, 1, VIDEO_COLUMNS);
    }
}

} // namespace con
