// The five facts shown for a block, worked out from the record at currentRecord, and the two
// screen layouts they are shown in.
#include "catalogue/describe.h"

#include "catalogue/arena.h"
#include "platform/pc/console.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t HEADER_LENGTH = 19;
constexpr uint8_t HEADER_FLAG = 0;
constexpr uint8_t DARK_SHADE = 178;
constexpr int NAME_LENGTH = 10;

// Header types 0 to 3. A header of any other type is shown as "Unknown" (7 characters, the width
// of the type column) rather than with the text of whatever block was described before it.
constexpr const char* HEADER_TYPES[4] = {"Program", "Data", "Chars", "Bytes"};
constexpr const char* UNKNOWN_TYPE = "Unknown";
constexpr const char* ANONYMOUS_TYPE = "Bytes";
constexpr const char* NO_VALUE = "None  ";

// Attributes by role, unmarked then marked.
constexpr uint8_t ROLE_ATTRIBUTES[4][2] = {{112, 126}, {31, 30}, {31, 30}, {112, 126}};

uint16_t headerWord(uint32_t k) {
    return uint16_t(blockByte(currentRecord, k) | (blockByte(currentRecord, k + 1) << 8));
}

// Copies a text, cut to the capacity of its target (terminating zero included).
void copyText(char* to, size_t capacity, const char* from) {
    size_t n = std::strlen(from);
    if (n >= capacity) {
        n = capacity - 1;
    }
    std::memcpy(to, from, n);
    to[n] = 0;
}

} // namespace

void describeBlock() {
    uint32_t length = blockLength(currentRecord);
    if (length == HEADER_LENGTH && blockByte(currentRecord, 0) == HEADER_FLAG) {
        uint8_t type = blockByte(currentRecord, 1);
        copyText(typeText, sizeof typeText, type < 4 ? HEADER_TYPES[type] : UNKNOWN_TYPE);
        for (int i = 0; i < NAME_LENGTH; ++i) {
            uint8_t c = blockByte(currentRecord, uint32_t(2 + i));
            nameText[i] = char(c < 32 ? ' ' : c);
        }
        nameText[NAME_LENGTH] = 0;
        std::snprintf(sizeText, sizeof sizeText, "%-6u", unsigned(headerWord(12)));
        std::snprintf(startText, sizeof startText, "%-6u", unsigned(headerWord(14)));
        std::snprintf(endText, sizeof endText, "%-6u", unsigned(headerWord(16)));
        return;
    }
    copyText(typeText, sizeof typeText, ANONYMOUS_TYPE);
    std::memset(nameText, DARK_SHADE, NAME_LENGTH);
    nameText[NAME_LENGTH] = 0;
    // At most seven digits ((0xFFFF - 2) * 16 + 0xFFFF), which sizeText holds.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%-6lu", static_cast<unsigned long>(length));
    copyText(sizeText, sizeof sizeText, digits);
    copyText(startText, sizeof startText, NO_VALUE);
    copyText(endText, sizeof endText, NO_VALUE);
}

void printBlockRow() {
    con::printFormatted(" %-7s     %-10s         %-s        %-s        %-s \r", typeText, nameText,
                        sizeText, startText, endText);
}

void printBlockInfo() {
    con::gotoXY(1, 4);
    con::printFormatted("   Type  : %-7s\r\n   Name  : %-10s\r\n   Size  : %s\r\n   Start : %s\r\n"
                        "   End   : %s",
                        typeText, nameText, sizeText, startText, endText);
}

void setRowColour(uint16_t role) {
    if (role > ROLE_CHOOSER_CURSOR) {
        return;
    }
    con::setTextAttribute(ROLE_ATTRIBUTES[role][recordMark(currentRecord) == UNMARKED ? 0 : 1]);
}

void printListHeader() {
    con::putString("Type       Name file          Size          Start         End");
}
