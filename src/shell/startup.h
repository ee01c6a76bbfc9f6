// Start-up, the main loop and shutdown.
#pragma once

#include "platform/pc/console.h"

#include <cstdint>

extern uint16_t startCursorShape;
extern char startPath[80];
extern ConsoleState startConsole;
extern uint8_t startScreen[80 * 50 * 2];

[[noreturn]] void startUp();
void getCurrentPath(char* buffer);
void drawMainScreen();
[[noreturn]] void runMainLoop();
void confirmQuit();
void showInformation();
[[noreturn]] void shutdown();

// Puts what start-up records back to how the program starts (the shell gathers every part's reset).
void resetShellState();
