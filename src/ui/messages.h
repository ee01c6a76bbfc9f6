// Operation panels, prompts, the message box, and the error numbers with their texts.
#pragma once

#include <cstdint>

extern int16_t errorCode;
// Texts of error numbers 0 to 35 (null where a number has no text). Entry 0 is replaceable.
extern const char* errorTexts[36];

// Entry 0 carries a message of the caller's own (the tape commands): set it, show it, put
// "Error 0" back.
void setErrorTextZero(const char* text);
void restoreErrorTextZero();
// The text the message box shows for an error number; numbers without a text of their own get
// "Error <n>", and -1 (a DOS failure without a number of ours) "Unknown DOS error".
const char* messageTextFor(int16_t code);

constexpr uint16_t OP_LOAD_DISK = 0;
constexpr uint16_t OP_SAVE_DISK = 1;
constexpr uint16_t OP_VERIFY_TAPE = 2;
constexpr uint16_t OP_DELETE = 3;
constexpr uint16_t OP_SAVE_TAPE = 4;
constexpr uint16_t OP_LOAD_TAPE = 5;
constexpr uint16_t OP_QUIT = 6;
constexpr uint16_t OP_INFO = 7;
constexpr uint16_t OP_PRINT_DIRECTORY = 8;
extern const char* const operationTitles[9];

// errorCode from a failing DOS call's code, through the DOS-error table.
void setErrorFromDos(uint16_t dosCode);
int16_t errorCodeForDos(uint16_t dosCode);

void showOperationPanel(uint16_t title, uint16_t confirm);
void showMessage();
void newLine();
void promptFileName(uint16_t title);
