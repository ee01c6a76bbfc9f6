// The text console over video memory, with the semantics DOS-era C consoles had. Coordinates are
// 1-based; the window is given in screen coordinates, the cursor relative to the window.
// Video memory is 80 x 50 cells of (character, attribute) at B800:0000.
#pragma once

#include <cstdint>
#include <string>

// The eleven fields of the console state, in this order.
struct ConsoleState {
    uint8_t windowLeft;
    uint8_t windowTop;
    uint8_t windowRight;
    uint8_t windowBottom;
    uint8_t attribute;
    uint8_t normalAttribute;
    uint8_t videoMode;
    uint8_t screenRows;
    uint8_t screenColumns;
    uint8_t cursorX;
    uint8_t cursorY;
};

namespace con {

constexpr int VIDEO_COLUMNS = 80;
constexpr int VIDEO_ROWS = 50;

// Sets the window; ignored when it does not fit the screen. The cursor goes to its top-left.
void setWindow(int left, int top, int right, int bottom);
// Moves the cursor inside the window; ignored when outside it.
void gotoXY(int x, int y);
int whereX();
int whereY();
void setTextAttribute(uint8_t attribute);
uint8_t textAttribute();

// Output at the cursor in the current attribute. CR goes to column 1, LF to the next row; at the
// window's bottom row a LF, or a character written in the last column, scrolls the window up one
// row (a blank row in the current attribute). BEL sounds and prints nothing; every other code
// prints its glyph.
void putChar(uint8_t character);
void putString(const char* text);
int printFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

void clearWindow(); // blanks in the current attribute, cursor to the top-left
void insertLine();  // blank row at the cursor's row; rows below move down, the bottom row drops
void deleteLine();

// Save and restore a rectangle of cells (screen coordinates) to/from a buffer of
// (right - left + 1) * (bottom - top + 1) cells, two bytes each, row by row. Both return false
// and do nothing when the rectangle does not fit the screen.
bool saveRect(int left, int top, int right, int bottom, uint8_t* buffer);
bool restoreRect(int left, int top, int right, int bottom, const uint8_t* buffer);

void captureState(ConsoleState& state);
// Mode 3 (and 2, 7): 80 x 25 text, screen cleared, window reset, attribute back to normal.
// VIDEO_MODE_80X50 (64, the C console's name for the 43/50-line colour mode) gives 80 x 50;
// a 50-row start-up screen reports it, so that setting the captured mode brings 50 rows back.
constexpr int VIDEO_MODE_80X50 = 64;
void setVideoMode(int mode);
void setDirectVideo(bool on);

// Reading the screen (front ends and tests): screen coordinates, 1-based.
uint8_t cellCharacter(int column, int row);
uint8_t cellAttribute(int column, int row);
std::string rowText(int row); // the row's characters as UTF-8 (code page 437 glyphs)
std::string screenText();     // every row of the screen, '\n' after each
int screenRows();
int screenColumns();
// Cursor position on the whole screen (1-based), for front ends.
int cursorScreenColumn();
int cursorScreenRow();

// Start-up state: the screen the program finds (DOS prompt style, attribute 7).
void resetConsole(int rows = 25);

} // namespace con
