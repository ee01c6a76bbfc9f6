// The block file reader: one head read at a given offset, and the description of a head.
#include "disk/block_file.h"

#include "catalogue/arena.h"
#include "catalogue/describe.h"
#include "platform/dos/dos.h"
#include "platform/pc/memory.h"
#include "ui/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t LARGEST_SEEK = 0x7FFFFFFF;

uint16_t headWord(const uint8_t* head, uint16_t at) {
    return uint16_t(head[at] | (head[at + 1] << 8));
}

} // namespace

// A head is taken as a record when at least two bytes were read, the first is 0xFF, its
// paragraphs lie from 2 to 32767 and its tail bytes from 0 to 15. Files the program writes never
// hold other values; a head with paragraphs 0 or 1 would make a walk stall or step into its own
// record, one of 32768 or more is no block a tape can hold, and tail bytes above 15 give a length
// beyond the record's own bytes (listed as one size, sent as another). Such a head ends the records
// like any other non-record: at offset 0 the file is refused as "Invalid data", later it ends the
// walk quietly.
//
// Bytes of the head that the file does not hold are taken as 0: the read goes into a cleared
// headBuffer. When the file ends inside a record's head, the missing bytes are copied as zeros
// too, so that the head at the end-marker place never mixes in bytes of the record read before.
// A complete record shorter than 48 bytes still has only the bytes read copied.
//
// Nothing is ever written at or above arenaLimit: the copy stops at the last free paragraph.
// The arena always keeps the end marker's own paragraph free, so the control paragraph is
// always copied whole; describeHead then works from a copy of the head when the rest did not fit.
int readRecordHead(uint32_t offset) {
    if (offset > LARGEST_SEEK) {
        return 0;
    }
    uint32_t position = 0;
    uint16_t code = dos::seekFile(loadHandle, dos::SEEK_FROM_START, int32_t(offset), position);
    if (code != dos::ERROR_NONE) {
        setErrorFromDos(code);
        return 0;
    }
    std::memset(headBuffer, 0, sizeof headBuffer);
    uint16_t n = 0;
    code = dos::readFile(loadHandle, headBuffer, RECORD_HEAD_BYTES, n);
    if (code != dos::ERROR_NONE) {
        setErrorFromDos(code);
        return 0;
    }
    n = std::min<uint16_t>(n, RECORD_HEAD_BYTES);
    if (n < 2 || headBuffer[0] != MARKED) {
        return 0;
    }
    uint16_t paragraphs = headWord(headBuffer, RECORD_PARAGRAPHS);
    if (paragraphs < RECORD_MIN_PARAGRAPHS || paragraphs > RECORD_MAX_PARAGRAPHS ||
        headWord(headBuffer, RECORD_TAIL_BYTES) > RECORD_MAX_TAIL_BYTES) {
        return 0;
    }
    headBytes = n;
    std::memcpy(acceptedHead, headBuffer, sizeof acceptedHead);
    uint32_t copy = std::max<uint32_t>(n, std::min<uint32_t>(paragraphs * 16u, RECORD_HEAD_BYTES));
    uint32_t freeBytes = arenaLimit > endMarker ? uint32_t(arenaLimit - endMarker) * 16u : 0;
    copy = std::min(copy, freeBytes);
    for (uint32_t i = 0; i < copy; ++i) {
        pc::pokeByte(uint16_t(endMarker + i / 16), uint16_t(i % 16), headBuffer[i]);
    }
    return 1;
}

uint16_t expectedHeadBytes() {
    return uint16_t(std::min<uint32_t>(recordParagraphs(endMarker) * 16u, RECORD_HEAD_BYTES));
}

void describeHead() {
    if (uint32_t(endMarker) + RECORD_HEAD_BYTES / 16 <= arenaLimit) {
        currentRecord = endMarker;
        describeBlock();
        return;
    }
    // The same description as describeBlock's, from the accepted head: block byte k is its byte
    // 16 + k.
    uint32_t length = uint32_t(headWord(acceptedHead, RECORD_PARAGRAPHS) - 2) * 16 +
                      headWord(acceptedHead, RECORD_TAIL_BYTES);
    const uint8_t* block = acceptedHead + 16;
    if (block[0] == 0 && length == 19) {
        static const char* const typeNames[4] = {"Program", "Data", "Chars", "Bytes"};
        // A type without a name reads "Unknown", as in describeBlock.
        std::snprintf(typeText, sizeof typeText, "%s",
                      block[1] < 4 ? typeNames[block[1]] : "Unknown");
        for (int i = 0; i < 10; ++i) {
            nameText[i] = char(block[2 + i] < 32 ? 32 : block[2 + i]);
        }
        nameText[10] = 0;
        std::snprintf(sizeText, sizeof sizeText, "%-6u", unsigned(block[12] | (block[13] << 8)));
        std::snprintf(startText, sizeof startText, "%-6u", unsigned(block[14] | (block[15] << 8)));
        std::snprintf(endText, sizeof endText, "%-6u", unsigned(block[16] | (block[17] << 8)));
    } else {
        std::snprintf(typeText, sizeof typeText, "Bytes");
        std::memset(nameText, 178, 10);
        nameText[10] = 0;
        char size[24];
        std::snprintf(size, sizeof size, "%-6lu", static_cast<unsigned long>(length));
        std::snprintf(sizeText, sizeof sizeText, "%.9s", size);
        std::snprintf(startText, sizeof startText, "None  ");
        std::snprintf(endText, sizeof endText, "None  ");
    }
}
