// What start-up records of the PC, kept for shutdown to put back.
#include "shell/startup.h"

#include <cstring>

uint16_t startCursorShape = 0;
char startPath[80] = {};
ConsoleState startConsole = {};
uint8_t startScreen[80 * 50 * 2] = {};

void resetShellState() {
    startCursorShape = 0;
    std::memset(startPath, 0, sizeof startPath);
    startConsole = ConsoleState{};
    std::memset(startScreen, 0, sizeof startScreen);
}
