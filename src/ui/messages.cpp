// Operation panels, the file-name prompt, the message box and the error numbers.
#include "ui/messages.h"

#include "platform/pc/console.h"
#include "ui/keys.h"
#include "ui/panels.h"

#include <cstdio>

// Indexed by the OP_ constants, so a new operation needs its title at the same position and the
// bound in showOperationPanel raised.
const char* const operationTitles[9] = {
    "   LOAD FILE FROM DISK .", "   SAVE FILE TO DISK .", "  VERIVY FILE FROM TAPE .",
    "     DELETE FILE .",       "   SAVE FILE TO TAPE .", "  LOAD FILE FROM  TAPE .",
    "      QUIT  TO DOS .",     "  INFORMATION OF FILE.", "PRINT DIRECTORY OF TAPE.",
};

namespace {

constexpr const char* ERROR_TEXT_ZERO = "Error 0";

// errorCode for the DOS error codes 0 to 88; a larger code counts as 87.
constexpr int8_t DOS_ERROR_TABLE[89] = {
    0,  19, 2,  2,  4,  5,  6,  8,  8,  8,  // 0-9
    20, 21, 5,  19, -1, 22, 5,  17, 2,  -1, // 10-19
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, // 20-29
    -1, -1, 5,  5,  -1, -1, -1, -1, -1, -1, // 30-39
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, // 40-49
    15, -1, 35, 2,  -1, 15, -1, -1, -1, -1, // 50-59
    19, -1, -1, 2,  2,  5,  15, 2,  -1, -1, // 60-69
    -1, 19, -1, -1, -1, -1, -1, -1, -1, -1, // 70-79
    35, -1, -1, -1, -1, 35, -1, 19, -1,     // 80-88
};

constexpr uint8_t TITLE_ATTRIBUTE = 28;
constexpr uint8_t TEXT_ATTRIBUTE = 31;
constexpr uint8_t ANSWER_ATTRIBUTE = 26;
constexpr uint8_t OPERATION_FRAME = 23;
constexpr uint8_t MESSAGE_FRAME = 199;
constexpr uint8_t MESSAGE_HEADING = 79;
constexpr uint8_t INPUT_FIELD = 127;

// As wide as the windows of the work and message panels, which run from column 22 to 58 and from
// 28 to 64.
constexpr const char* BLANK_ROW = "                                     "; // 37 blanks

// Shared by all calls of messageTextFor: a text returned from here lasts only until the next
// number without a text is looked up.
char fallbackText[24];

} // namespace

// Entries 1 to 35 never change; entry 0 is replaced for a moment by the tape commands.
const char* errorTexts[36] = {
    "Error 0",
    "Invalid function number",
    "No such file or directory",
    "Path not found",
    "Too many open files",
    "Permission denied",
    "Bad file number",
    "Memory arena trashed",
    "Not enough memory",
    "Invalid memory block address",
    "Invalid environment",
    "Invalid format",
    "Invalid access code",
    "Invalid data",
    nullptr,
    "No such device",
    "Attempted to remove current directory",
    "Not same device",
    "No more files",
    "Invalid argument",
    "Arg list too big",
    "Exec format error",
    "Cross-device link",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Math argument",
    "Result too large",
    "File already exists",
};

// Keeps the pointer, not a copy, so the caller's text must stay alive until restoreErrorTextZero.
// Null gives "Error 0".
void setErrorTextZero(const char* text) {
    errorTexts[0] = text ? text : ERROR_TEXT_ZERO;
}
void restoreErrorTextZero() {
    errorTexts[0] = ERROR_TEXT_ZERO;
}

// The range test comes before the lookup because codes can be negative. Code 2 gives its table
// text, 14 has a null entry and becomes "Error 14", and -1 gets a fixed text.
const char* messageTextFor(int16_t code) {
    if (code >= 0 && code < 36 && errorTexts[code] != nullptr) {
        return errorTexts[code];
    }
    if (code == -1) {
        return "Unknown DOS error";
    }
    std::snprintf(fallbackText, sizeof fallbackText, "Error %d", int(code));
    return fallbackText;
}

// Clamping keeps the index inside the 89 entries: DOS code 200 is looked up as 87 and gives 19,
// "Invalid argument", while code 80 gives 35, "File already exists".
int16_t errorCodeForDos(uint16_t dosCode) {
    if (dosCode > 88) {
        dosCode = 87;
    }
    return DOS_ERROR_TABLE[dosCode];
}

void setErrorFromDos(uint16_t dosCode) {
    errorCode = errorCodeForDos(dosCode);
}

void newLine() {
    con::putString("\r\n");
}

// Only draws: the panel stays open, and the caller reads the answer to the question and later
// calls closeWorkPanel. A title of 9 or more leaves the title row blank, and the question appears
// only when confirm is exactly 1.
void showOperationPanel(uint16_t title, uint16_t confirm) {
    frameAttribute = OPERATION_FRAME;
    openWorkPanel();
    con::setTextAttribute(TITLE_ATTRIBUTE);
    con::gotoXY(7, 2);
    if (title < 9) {
        con::putString(operationTitles[title]);
    }
    con::setTextAttribute(TEXT_ATTRIBUTE);
    if (confirm == 1) {
        con::gotoXY(7, 8);
        con::putString("Are you sure ? ");
        con::setTextAttribute(ANSWER_ATTRIBUTE);
        con::putString("(Y)");
        con::setTextAttribute(TEXT_ATTRIBUTE);
        con::putString("no/");
        con::setTextAttribute(ANSWER_ATTRIBUTE);
        con::putString("(N)");
        con::setTextAttribute(TEXT_ATTRIBUTE);
        con::putString("o.");
    }
}

// Shows the text for errorCode and waits for one key, which replaces lastKey. It can open over a
// work panel because the message panel saves the screen in an area of its own.
void showMessage() {
    frameAttribute = MESSAGE_FRAME;
    openMessagePanel();
    con::setTextAttribute(MESSAGE_HEADING);
    con::gotoXY(7, 3);
    con::putString("  Displaying messages :");
    con::setTextAttribute(TEXT_ATTRIBUTE);
    con::gotoXY(1, 6);
    // Paints the whole row in the text attribute first, so the message stands on an even bar
    // whatever its length.
    con::putString(BLANK_ROW);
    con::gotoXY(7, 6);
    con::printFormatted(" %s .", messageTextFor(errorCode));
    alarmSweep();
    readKey();
    closeMessagePanel();
}

// Prepares the field and the editor's state but reads no key: editLine does the typing afterwards,
// starting from the screen position left here, and the work panel remains open for the caller to
// close.
void promptFileName(uint16_t title) {
    showOperationPanel(title, 0);
    con::gotoXY(7, 5);
    con::putString("Input   name    file :");
    con::setTextAttribute(INPUT_FIELD);
    con::gotoXY(1, 8);
    con::putString(BLANK_ROW);
    // Writing the blanks moved the cursor, and editLine takes the current position as the first
    // cell of the buffer.
    con::gotoXY(1, 8);
    // One less than the window's 37 columns, so redrawing the full buffer never reaches the last
    // column. It must be set before clearEditBuffer, which fills and terminates by it.
    editCapacity = 36;
    editCursor = 0;
    clearEditBuffer();
}
