// Key input with its click, the speaker's tones, and the one-line editor.
#include "ui/keys.h"

#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/ports.h"

namespace {

constexpr uint16_t PIT_CONTROL_PORT = 0x43;
constexpr uint16_t PIT_CHANNEL2_PORT = 0x42;
constexpr uint16_t SYSTEM_CONTROL_PORT = 0x61;
constexpr uint8_t CHANNEL2_SQUARE_WAVE = 0xB6; // channel 2, low then high byte, mode 3, binary
constexpr uint8_t SPEAKER_BITS = 0x03;         // gate of channel 2 and speaker data
constexpr uint32_t TIMER_INPUT_HZ = 1193181;

constexpr uint16_t CURSOR_BLOCK = 0x011E;
constexpr uint16_t CURSOR_HIDDEN = 0x2020;

constexpr uint8_t KEY_BACKSPACE = 8;
constexpr uint8_t KEY_ENTER = 13;
constexpr uint8_t KEY_ESC = 27;
constexpr uint8_t SCAN_LEFT = 75;
constexpr uint8_t SCAN_RIGHT = 77;

} // namespace

void speakerOff() {
    pc::outPort(SYSTEM_CONTROL_PORT, uint8_t(pc::inPort(SYSTEM_CONTROL_PORT) & ~SPEAKER_BITS));
}

// The divisor is the timer clock over the frequency: 5000 Hz gives 238, and 19 Hz gives 62799,
// which still fits 16 bits. At 18 Hz or less nothing is touched, so a tone already sounding goes
// on.
void speakerTone(uint16_t frequencyHz) {
    if (frequencyHz <= 18) {
        return; // the divisor would not fit the counter
    }
    uint16_t divisor = uint16_t(TIMER_INPUT_HZ / frequencyHz);
    // This replaces the mode programTimer sets on channel 2, so tape timing needs programTimer
    // again after any tone or click.
    pc::outPort(PIT_CONTROL_PORT, CHANNEL2_SQUARE_WAVE);
    pc::outPort(PIT_CHANNEL2_PORT, uint8_t(divisor & 0xFF));
    pc::outPort(PIT_CHANNEL2_PORT, uint8_t(divisor >> 8));
    pc::outPort(SYSTEM_CONTROL_PORT, uint8_t(pc::inPort(SYSTEM_CONTROL_PORT) | SPEAKER_BITS));
}

void keyClick() {
    speakerOff();
    pc::delayMs(1);
    speakerTone(5000);
    pc::delayMs(1);
    speakerOff();
}

void alarmSweep() {
    speakerOff();
    pc::delayMs(1);
    for (uint16_t step = 0; step <= 9; ++step) {
        speakerTone(uint16_t(1000 * step)); // step 0 asks for 0 Hz: 10 ms of silence
        pc::delayMs(10u + step);
    }
    speakerOff();
}

// DOS delivers an extended key as 0 followed by its scan code. Other keys leave lastScan at its
// old value, so test it only when lastKey is 0.
void readKey() {
    lastKey = dos::directCharacterInput();
    if (lastKey == 0) {
        lastScan = dos::directCharacterInput();
    }
    keyClick();
}

// The terminator goes at index editCapacity, so the capacity may be at most 79 for the 80-byte
// buffer.
void clearEditBuffer() {
    for (uint16_t i = 0; i < editCapacity; ++i) {
        editBuffer[i] = ' ';
    }
    editBuffer[editCapacity] = 0;
}

// Keeps editCursor and the screen cursor in step. The caller sets the capacity, editCursor and
// screen position first, and finds the ending key in lastKey.
void editLine() {
    bios::setCursorShape(CURSOR_BLOCK);
    for (;;) {
        readKey();
        // Filling the last cell makes editCursor equal the capacity, and the next key then ends
        // the edit, whatever it is. Past this test editCursor is a valid index.
        if (lastKey == KEY_ENTER || lastKey == KEY_ESC || editCursor >= editCapacity) {
            break;
        }
        int x = con::whereX();
        int y = con::whereY();
        if (lastKey == 0) {
            if (lastScan == SCAN_LEFT && editCursor > 0) {
                con::gotoXY(x - 1, y);
                --editCursor;
            } else if (lastScan == SCAN_RIGHT && editCursor + 1 < editCapacity) {
                con::gotoXY(x + 1, y);
                ++editCursor;
            }
        } else if (lastKey == KEY_BACKSPACE) {
            if (editCursor > 0) {
                // With "ABC" and editCursor 2, C moves to index 1 and leaves "AC"; the blank put
                // in the last cell wipes the leftover character when the tail is redrawn.
                for (uint16_t i = editCursor; i < editCapacity; ++i) {
                    editBuffer[i - 1] = editBuffer[i];
                }
                editBuffer[editCapacity - 1] = ' ';
                con::gotoXY(x - 1, y);
                --editCursor;
                con::putString(&editBuffer[editCursor]);
                con::gotoXY(x - 1, y);
            }
        } else if (lastKey >= 32) {
            // Copies from the end down so that no character is overwritten before it has moved; in
            // a full line the last one drops out.
            for (uint16_t i = uint16_t(editCapacity - 1); i > editCursor; --i) {
                editBuffer[i] = editBuffer[i - 1];
            }
            editBuffer[editCursor] = char(lastKey);
            con::putString(&editBuffer[editCursor]);
            ++editCursor;
            con::gotoXY(editCursor < editCapacity ? x + 1 : x, y);
        }
    }
    bios::setCursorShape(CURSOR_HIDDEN);
}
