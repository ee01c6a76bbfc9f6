// The keyboard: a queue of (character, scan code) presses and the controller's data port 0x60.
#pragma once

#include <cstdint>

namespace pc {

constexpr uint8_t SCAN_ESC = 0x01;
constexpr uint8_t SCAN_ENTER = 0x1C;
constexpr uint8_t SCAN_BACKSPACE = 0x0E;
constexpr uint8_t SCAN_TAB = 0x0F;
constexpr uint8_t SCAN_SPACE = 0x39;
constexpr uint8_t SCAN_F1 = 59; // F1 .. F10 are 59 .. 68
constexpr uint8_t SCAN_F11 = 0x85;
constexpr uint8_t SCAN_F12 = 0x86;
constexpr uint8_t SCAN_HOME = 71;
constexpr uint8_t SCAN_UP = 72;
constexpr uint8_t SCAN_PGUP = 73;
constexpr uint8_t SCAN_LEFT = 75;
constexpr uint8_t SCAN_RIGHT = 77;
constexpr uint8_t SCAN_END = 79;
constexpr uint8_t SCAN_DOWN = 80;
constexpr uint8_t SCAN_PGDN = 81;
constexpr uint8_t SCAN_INS = 82;
constexpr uint8_t SCAN_DEL = 83;

// The make code of the key that types this character on a US keyboard (0 when none).
uint8_t scanCodeForCharacter(uint8_t character);

// A key press. Port 0x60 shows the make code; the press joins the queue unless interrupts are
// disabled. The key is released (port 0x60 shows make + 0x80) holdMs of real time later, or by
// releaseKey. character 0 is an extended key (function and cursor keys).
void pressKey(uint8_t character, uint8_t scanCode, uint32_t holdMs = 100);
inline void pressCharacter(uint8_t character) {
    pressKey(character, scanCodeForCharacter(character));
}
inline void pressExtended(uint8_t scanCode) {
    pressKey(0, scanCode);
}
void releaseKey(uint8_t scanCode);
// Releases held keys whose hold time has passed (called from the pump and the clock).
void releaseDueKeys();

bool keyAvailable();
unsigned queuedKeys();
void clearKeyQueue();
uint8_t keyboardPort(); // what port 0x60 reads now
uint8_t keyboardDataPort(void*, uint16_t); // the handler attached at port 0x60
// Takes a Ctrl-C from the front of the queue, as DOS's break check does; false when none waits.
bool takeCtrlC();

void resetKeyboard(); // also attaches port 0x60

} // namespace pc

namespace dos {
// DOS direct character input without echo (INT 21h function 07h): waits for a key, gives an
// extended key as 0 and then, at the next call, its scan code. No break check.
uint8_t directCharacterInput();
} // namespace dos
