// What the shell's tests share: running the program from start-up to its exit, a snapshot of the
// whole screen, and the main screen as it must look after start-up.
#pragma once

#include "platform/pc/console.h"
#include "support/pc_test.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace shelltest {

struct Screen {
    std::array<uint8_t, 80 * 50 * 2> cells{};
    static Screen take(int rows = 25) {
        Screen s;
        con::saveRect(1, 1, 80, rows, s.cells.data());
        return s;
    }
    uint8_t character(int column, int row) const {
        return cells[((row - 1) * 80 + column - 1) * 2];
    }
    uint8_t attribute(int column, int row) const {
        return cells[((row - 1) * 80 + column - 1) * 2 + 1];
    }
    bool operator==(const Screen&) const = default;
};

// The first cell where the screen differs from the expected one, or "" when none does.
std::string firstDifference(const Screen& expected, int rows = 25);

// The main screen right after start-up with an empty catalogue holding freeBytes.
Screen expectedMainScreen(unsigned long freeBytes);

// A start-up screen that no program would draw by chance: every cell its own character and
// attribute, and the cursor and window somewhere unusual.
void drawRecognisableStartScreen(int rows = 25);

// What start-up finds and shutdown must put back.
struct StartState {
    Screen screen;
    ConsoleState console;
    uint16_t cursorShape;
    std::string path;
    uint16_t freeParagraphs;
};
std::string currentPath();
uint16_t largestFreeBlock();
// Draws a recognisable start-up screen, sets an unusual cursor shape and records it all.
StartState prepareStart(int rows = 25);
// Expects the screen, console, cursor, drive and directory as they were.
void expectPutBack(const StartState& start, int rows = 25);

// A host directory tree for drive C: (GAMES, TAPES; GAMES is the start directory) and one for
// drive D: (WORK), made under the system's temp directory and removed afterwards.
class DriveTrees {
  public:
    DriveTrees();
    ~DriveTrees();
    DriveTrees(const DriveTrees&) = delete;
    DriveTrees& operator=(const DriveTrees&) = delete;
    std::filesystem::path base;
};

class ShellTest : public test::PcTest {
  protected:
    // Runs the program from startUp to its end: the exit code, or -1 when it waited for a key
    // that no test callback supplied.
    int run();
};

} // namespace shelltest
