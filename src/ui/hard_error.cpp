// The break handler and the hardware-error dialog. The dialog runs inside a DOS call: it uses
// only the console, the keyboard and the speaker, never a file, directory or drive service.
#include "ui/hard_error.h"

#include "platform/pc/console.h"
#include "ui/keys.h"
#include "ui/panels.h"

// Indexed by the low byte of the error word, so the order is fixed and the count must agree with
// the bound tested in hardErrorHandler.
const char* const hardErrorTexts[13] = {
    "Disk write - protected.", "    Unknown unit.",      "    Drive not ready.",
    "    Unknown command.",    "    Disk data error.",   "Bad request structure lenght.",
    "     Seek error.",        "   Unknown media type.", "    Sector not found.",
    "  Printed out of paper.", "    Write fault.",       "    Read fault.",
    "    General failure.",
};

namespace {

// Codes above 12 (later DOS versions report some) still get a text and the choice.
constexpr const char* UNKNOWN_HARD_ERROR = "    Unknown error.";

constexpr const char* const AREA_TEXTS[4] = {"System files.", "FAT", "Directories.", "Data."};

constexpr uint8_t DIALOG_FRAME = 199;
constexpr uint8_t DIALOG_TEXT = 79;
constexpr uint8_t DIALOG_ANSWER = 74;

constexpr uint16_t NOT_A_DISK = 0x8000;
constexpr uint16_t WRITING = 0x0100;

// Replies in DOS's critical-error numbering: 3 makes the failing call return an error to the
// program, whereas 2 would end the program. The dialog's "(A)bort" answers 3.
constexpr int ANSWER_IGNORE = 0;
constexpr int ANSWER_RETRY = 1;
constexpr int ANSWER_FAIL = 3;

constexpr uint8_t KEY_ESC = 27;

void answerText(const char* letter, const char* rest) {
    con::setTextAttribute(DIALOG_ANSWER);
    con::putString(letter);
    con::setTextAttribute(DIALOG_TEXT);
    con::putString(rest);
}

} // namespace

int breakHandler() {
    return 1;
}

// Both ways out close the message panel first, so the screen is back before DOS goes on. The panel
// has its own save area, which leaves the one under a work panel intact.
int hardErrorHandler(uint16_t errorCode, uint16_t deviceInfo) {
    uint8_t code = uint8_t(errorCode & 0xFF);
    frameAttribute = DIALOG_FRAME;
    openMessagePanel();
    con::setTextAttribute(DIALOG_TEXT);
    con::gotoXY(7, 2);
    con::putString(code < 13 ? hardErrorTexts[code] : UNKNOWN_HARD_ERROR);
    con::gotoXY(7, 4);
    alarmSweep();
    // Without a disk there is no drive letter or area to show, so this path asks nothing and fails
    // the call.
    if (deviceInfo & NOT_A_DISK) {
        con::putString("     Error device .");
        closeMessagePanel();
        return ANSWER_FAIL;
    }
    char drive = char('A' + (deviceInfo & 0xFF));
    con::printFormatted(
        (deviceInfo & WRITING) ? "Write error disk on : %c" : "Read error disk on : %c", drive);
    con::gotoXY(7, 5);
    con::putString("Area of disk : ");
    // Bits 9 and 10 pick the area, bit 8 the direction: 0x0502 is a write error on C, and shifted
    // right by 9 it gives 2, "Directories."
    con::putString(AREA_TEXTS[(deviceInfo >> 9) & 3]);
    con::setTextAttribute(DIALOG_ANSWER);
    con::putString("\r\n\r\n\r\n       ");
    answerText("(R)", "etry ");
    answerText("(I)", "gnore ");
    answerText("(A)", "bort");
    for (;;) {
        readKey();
        // Minus one means no answer yet, since 0 already means ignore; other keys leave it there
        // and the loop reads again.
        int answer = -1;
        switch (lastKey) {
        case 'R':
        case 'r':
            answer = ANSWER_RETRY;
            break;
        case 'I':
        case 'i':
            answer = ANSWER_IGNORE;
            break;
        case 'A':
        case 'a':
        case KEY_ESC:
            answer = ANSWER_FAIL;
            break;
        default:
            break;
        }
        if (answer >= 0) {
            closeMessagePanel();
            return answer;
        }
    }
}
