/*
 * Sets up the state in which the program starts, runs it to its exit and checks what it leaves
 * behind. prepareStart draws a distinctive screen and records it with the console state, cursor
 * shape, path and free memory; run() then turns the end of the program into a return value, and
 * expectPutBack compares the machine with the record. A test that needs drives creates DriveTrees
 * first, since the current path is part of what is recorded. The expected main screen is painted
 * directly into a Screen's cells, so it does not depend on the console code under test.
 */
#include "shell_fixture.h"

#include "platform/dos/dos.h"
#include "platform/dos/host.h"
#include "platform/pc/bios.h"
#include "shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace shelltest {

namespace {

// Coordinates are 1-based, as on the console. Nothing is clipped, so callers must stay within the
// 80 columns and the rows the Screen holds.
struct Painter {
    Screen& screen;
    void put(int column, int row, uint8_t character, uint8_t attribute) {
        // A cell is two bytes, character then attribute. Column 1 of row 1 is at 0, and column 80
        // of row 25 at (24 * 80 + 79) * 2 = 3998.
        size_t at = size_t(((row - 1) * 80 + column - 1) * 2);
        screen.cells[at] = character;
        screen.cells[at + 1] = attribute;
    }
    void text(int column, int row, const char* raw, uint8_t attribute) {
        for (size_t i = 0; i < std::strlen(raw); ++i) {
            put(column + int(i), row, uint8_t(raw[i]), attribute);
        }
    }
    // Changes only the attribute bytes, so whatever was painted there stays readable in dark grey.
    void shadow(int left, int top, int right, int bottom) {
        for (int r = top; r <= bottom; ++r) {
            for (int c = left; c <= right; ++c) {
                screen.cells[size_t(((r - 1) * 80 + c - 1) * 2 + 1)] = 8;
            }
        }
    }
    // Draws the double-line border in code page 437 characters and fills the inside with blanks,
    // wiping out what lay beneath.
    void frame(int left, int top, int right, int bottom, uint8_t attribute) {
        for (int r = top; r <= bottom; ++r) {
            for (int c = left; c <= right; ++c) {
                uint8_t ch = ' ';
                bool edgeRow = r == top || r == bottom;
                bool edgeColumn = c == left || c == right;
                if (edgeRow && edgeColumn) {
                    ch = r == top ? (c == left ? 201 : 187) : (c == left ? 200 : 188);
                } else if (edgeRow) {
                    ch = 205;
                } else if (edgeColumn) {
                    ch = 186;
                }
                put(c, r, ch, attribute);
            }
        }
    }
    void shadowedFrame(int left, int top, int right, int bottom, uint8_t attribute) {
        // The shadow goes first because it covers most of the frame's own area, which the frame
        // then paints over. For columns 4 to 76 and rows 1 to 7, what remains is columns 77 and 78
        // from row 2 down and row 8 from column 6.
        shadow(left + 2, top + 1, right + 2, bottom + 1);
        frame(left, top, right, bottom, attribute);
    }
};

} // namespace

// Reads the live screen and reports the first cell, row by row, whose character or attribute
// differs, followed by the whole screen as text. An empty string means that they match, so tests
// can compare with "" or stream it as a message.
std::string firstDifference(const Screen& expected, int rows) {
    Screen actual = Screen::take(rows);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= 80; ++c) {
            if (actual.character(c, r) != expected.character(c, r) ||
                actual.attribute(c, r) != expected.attribute(c, r)) {
                char why[160];
                std::snprintf(why, sizeof why, "cell (%d, %d) holds %d in %d, expected %d in %d\n",
                              c, r, actual.character(c, r), actual.attribute(c, r),
                              expected.character(c, r), expected.attribute(c, r));
                return why + con::screenText();
            }
        }
    }
    return "";
}

Screen expectedMainScreen(unsigned long freeBytes) {
    Screen s;
    Painter p{s};
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            p.put(c, r, 178, 23);
        }
    }
    p.shadowedFrame(4, 1, 76, 7, 127);
    struct Piece {
        int column, row;
        const char* text;
        uint8_t attribute;
    };
    // The Enter key as an arrow, a line and a corner; the closing 0 is needed because text()
    // measures with strlen.
    const char enterKey[] = {' ', char(17), char(196), char(217), ' ', 0};
    // The pieces of a row join without gaps: "    F1" fills columns 14 to 19 and its description
    // starts at 20. Key names are in 124, descriptions in 127.
    const Piece captions[] = {
        {6, 3, "ESC", 124},
        {9, 3, "-Exit", 127},
        {14, 3, "    F1", 124},
        {20, 3, "-load from disk", 127},
        {35, 3, " F2", 124},
        {38, 3, "-save to disk", 127},
        {51, 3, " F3", 124},
        {54, 3, "-load from tape", 127},
        {6, 4, "            F4", 124},
        {20, 4, "-save to tape", 127},
        {33, 4, " F5", 124},
        {36, 4, "-delete", 127},
        {43, 4, " F6", 124},
        {46, 4, "-verivy", 127},
        {53, 4, enterKey, 124},
        {58, 4, "-selected file ", 127},
        {18, 5, "F7", 124},
        {20, 5, "-get info ", 127},
        {30, 5, " F8", 124},
        {33, 5, "-print directory", 127},
    };
    for (const Piece& piece : captions) {
        p.text(piece.column, piece.row, piece.text, piece.attribute);
    }
    p.shadowedFrame(4, 9, 76, 23, 127);
    p.text(9, 11, "Type       Name file          Size          Start         End", 116);
    for (int r = 13; r <= 22; ++r) {
        for (int c = 6; c <= 75; ++c) {
            p.put(c, r, ' ', 112);
        }
    }
    char line[64];
    std::snprintf(line, sizeof line, "< Free memory = %lu >", freeBytes);
    // Goes last, over the first row of the list area that was just blanked.
    p.text(6, 13, line, 122);
    return s;
}

void drawRecognisableStartScreen(int rows) {
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= 80; ++c) {
            con::setWindow(c, r, c, r);
            // Stays within 1 to 127, so no cell is black on black and the top attribute bit is
            // never set. Cell (1, 1) gets 1 + 6 = 7 and the character '#' + 10, a '-'. Both values
            // change from cell to cell, so a shifted or partly restored screen is noticed.
            con::setTextAttribute(uint8_t(1 + (r * 5 + c) % 0x7F));
            con::putChar(uint8_t('#' + (r * 7 + c * 3) % 80));
        }
    }
    // A window, cursor position and colour unlike a full-screen default, so that a program which
    // merely resets the console does not pass for one that restores it.
    con::setWindow(3, 2, 77, rows - 1);
    con::gotoXY(11, 7);
    con::setTextAttribute(0x1E);
}

std::string currentPath() {
    char buffer[80];
    getCurrentPath(buffer);
    return buffer;
}

uint16_t largestFreeBlock() {
    uint16_t segment = 0, largest = 0;
    // Asks for 0xFFFF paragraphs, nearly a whole megabyte, which DOS cannot grant; the refusal
    // reports the largest free block and allocates nothing.
    dos::allocateMemory(0xFFFF, segment, largest);
    return largest;
}

// The screen, window and cursor shape must be set before anything is recorded, as the record is
// what expectPutBack later demands.
StartState prepareStart(int rows) {
    drawRecognisableStartScreen(rows);
    bios::setCursorShape(0x0B0C);
    StartState s;
    s.screen = Screen::take(rows);
    con::captureState(s.console);
    s.cursorShape = bios::getCursorShape();
    s.path = currentPath();
    s.freeParagraphs = largestFreeBlock();
    return s;
}

// The free memory in the record is not compared here. A caller that expects some part to differ
// changes that field of its StartState first.
void expectPutBack(const StartState& start, int rows) {
    EXPECT_EQ(firstDifference(start.screen, rows), "");
    ConsoleState now;
    con::captureState(now);
    EXPECT_EQ(now.videoMode, start.console.videoMode);
    EXPECT_EQ(now.screenRows, start.console.screenRows);
    EXPECT_EQ(now.attribute, start.console.attribute);
    // Compared as one list, so a failure prints the window's edges and the cursor position
    // together.
    EXPECT_EQ((std::vector<int>{now.windowLeft, now.windowTop, now.windowRight, now.windowBottom,
                                now.cursorX, now.cursorY}),
              (std::vector<int>{start.console.windowLeft, start.console.windowTop,
                                start.console.windowRight, start.console.windowBottom,
                                start.console.cursorX, start.console.cursorY}));
    EXPECT_EQ(bios::getCursorShape(), start.cursorShape);
    EXPECT_EQ(currentPath(), start.path);
}

DriveTrees::DriveTrees() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvin-shell-XXXXXX");
    // mkdtemp replaces the X's in the string itself, so pattern holds the real directory name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    base = pattern;
    std::filesystem::create_directories(base / "c" / "GAMES");
    std::filesystem::create_directories(base / "c" / "TAPES");
    std::filesystem::create_directories(base / "d" / "WORK");
    dos::FileSystemConfig config;
    config.rootDirectory = (base / "c").string();
    // The program starts in C:\GAMES; TAPES and drive D: are there for tests to move to.
    config.startDirectory = (base / "c" / "GAMES").string();
    config.drives['D'] = (base / "d").string();
    dos::configureFileSystem(config);
}

DriveTrees::~DriveTrees() {
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, which a destructor
    // must not let out.
    std::filesystem::remove_all(base, ignored);
}

// The program ends by throwing ProcessExit, whose code is returned. Waiting for a key with none
// left fails the test and shows the screen; that case, like a startUp that simply returns, gives
// -1, so a check for 0 fails too.
int ShellTest::run() {
    try {
        startUp();
    } catch (const pc::ProcessExit& exit) {
        return exit.code;
    } catch (const pc::KeyWaitStarved&) {
        ADD_FAILURE() << "the program waited for a key that no test supplied\n" << screen();
    }
    return -1;
}

} // namespace shelltest
