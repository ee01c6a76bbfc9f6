/*
 * Takes key presses from the host through pressKey, which shows the make code at port 0x60 and
 * queues the press for directCharacterInput. How long a key is held is tracked apart from the
 * queue, in real time, so a key can be released before or after the program reads it. An extended
 * key is read in two calls, and its waiting second byte comes before anything in the queue.
 */
#include "platform/pc/keyboard.h"

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/front_end.h"
#include "platform/pc/ports.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace pc {
namespace {

struct HeldKey {
    uint8_t scanCode;
    uint64_t releaseAtMicros;
};

struct KeyboardState {
    std::deque<std::pair<uint8_t, uint8_t>> queue;
    uint8_t dataPort = 0;
    std::vector<HeldKey> held;
    bool secondBytePending = false;
    uint8_t secondByte = 0;
};

KeyboardState keyboard;

} // namespace

uint8_t keyboardDataPort(void*, uint16_t) {
    return keyboard.dataPort;
}

uint8_t scanCodeForCharacter(uint8_t c) {
    static const char* const rows[] = {
        "1234567890-=", // 0x02..
        "qwertyuiop[]", // 0x10..
        "asdfghjkl;'`", // 0x1E..
        "\\zxcvbnm,./", // 0x2B..
    };
    // Each string must match its partner in rows in length and order: the loop looks for the end
    // only in rows.
    static const char* const shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~",
                                          "|ZXCVBNM<>?"};
    static const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
    switch (c) {
    case 27:
        return SCAN_ESC;
    case 13:
        return SCAN_ENTER;
    case 8:
        return SCAN_BACKSPACE;
    case 9:
        return SCAN_TAB;
    case ' ':
        return SCAN_SPACE;
    case 3:
        return 0x2E; // Ctrl-C
    default:
        break;
    }
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            if (rows[r][i] == char(c) || shifted[r][i] == char(c)) {
                // Keys along a row have consecutive codes: 'e' and 'E' are at index 2 of the
                // second row, giving 0x10 + 2 = 0x12.
                return uint8_t(first[r] + i);
            }
        }
    }
    if (c >= 1 && c <= 26) {
        // Code 1 becomes 'a' and so 0x1E. Codes 3, 8, 9 and 13 were already answered by the
        // switch.
        return scanCodeForCharacter(uint8_t('a' + c - 1)); // Ctrl + letter
    }
    return 0;
}

void pressKey(uint8_t character, uint8_t scanCode, uint32_t holdMs) {
    // Set even with interrupts disabled, so code that polls the port sees a key that never enters
    // the queue.
    keyboard.dataPort = scanCode;
    if (interruptsEnabled()) {
        keyboard.queue.emplace_back(character, scanCode);
    }
    // A key pressed again while held stays one held key, released at the earlier of its times
    // (as every press of it would release it then): the list never outgrows the keyboard.
    uint64_t releaseAt = realMicros() + uint64_t(holdMs) * 1000;
    for (HeldKey& k : keyboard.held) {
        if (k.scanCode == scanCode) {
            k.releaseAtMicros = std::min(k.releaseAtMicros, releaseAt);
            return;
        }
    }
    keyboard.held.push_back(HeldKey{scanCode, releaseAt});
}

void releaseKey(uint8_t scanCode) {
    for (auto it = keyboard.held.begin(); it != keyboard.held.end();) {
        if (it->scanCode == scanCode) {
            it = keyboard.held.erase(it);
        } else {
            ++it;
        }
    }
    // If another key was pressed since, the port keeps showing that one. Otherwise Enter, for
    // example, goes from 0x1C to 0x9C.
    if (keyboard.dataPort == scanCode) {
        keyboard.dataPort = uint8_t(scanCode | 0x80);
    }
}

void releaseDueKeys() {
    if (keyboard.held.empty()) {
        return;
    }
    uint64_t real = realMicros();
    // The due codes are collected first because releaseKey erases from the held list, which must
    // not happen while looping over it.
    std::vector<uint8_t> due;
    for (const HeldKey& k : keyboard.held) {
        if (k.releaseAtMicros <= real) {
            due.push_back(k.scanCode);
        }
    }
    for (uint8_t scan : due) {
        releaseKey(scan);
    }
}

bool keyAvailable() {
    return keyboard.secondBytePending || !keyboard.queue.empty();
}
// Counts presses, an extended key as one; a pending second byte is not included, unlike in
// keyAvailable.
unsigned queuedKeys() {
    return unsigned(keyboard.queue.size());
}
void clearKeyQueue() {
    keyboard.queue.clear();
    // Without this the next read would return the scan code of a key whose first half was already
    // taken.
    keyboard.secondBytePending = false;
}
uint8_t keyboardPort() {
    return keyboard.dataPort;
}

bool takeCtrlC() {
    // A pending second byte must be read first, and a Ctrl-C behind another key is left until it
    // reaches the front.
    if (keyboard.secondBytePending || keyboard.queue.empty() || keyboard.queue.front().first != 3) {
        return false;
    }
    keyboard.queue.pop_front();
    return true;
}

void resetKeyboard() {
    keyboard = KeyboardState{};
    attachPort(0x60, PortHandler{keyboardDataPort, nullptr, nullptr});
}

} // namespace pc

namespace dos {

uint8_t directCharacterInput() {
    using namespace pc;
    if (keyboard.secondBytePending) {
        keyboard.secondBytePending = false;
        return keyboard.secondByte;
    }
    // Runs even when a key is already queued, so the front end gets its turn on each new key read.
    pump();
    // Checks again after each wait, since a press made with interrupts disabled ends the wait but
    // adds nothing to the queue.
    while (keyboard.queue.empty()) {
        FrontEnd* fe = frontEnd();
        if (!fe) {
            throw KeyWaitStarved{};
        }
        fe->waitForKey();
    }
    auto [character, scan] = keyboard.queue.front();
    keyboard.queue.pop_front();
    // Only 0 starts an extended key: 0xE0 is a character (alpha in code page 437), as DOS gives it.
    if (character == 0) {
        keyboard.secondBytePending = true;
        keyboard.secondByte = scan;
        return 0;
    }
    return character;
}

} // namespace dos
