// The block arena: one DOS memory block holding the records back to back, and its walks.
#include "catalogue/arena.h"

#include "platform/dos/dos.h"
#include "platform/pc/memory.h"
#include "ui/messages.h"

uint8_t recordMark(uint16_t record) {
    return pc::peekByte(record, RECORD_MARK);
}
void setRecordMark(uint16_t record, uint8_t mark) {
    pc::pokeByte(record, RECORD_MARK, mark);
}
uint16_t recordParagraphs(uint16_t record) {
    return pc::peekWord(record, RECORD_PARAGRAPHS);
}
void setRecordParagraphs(uint16_t record, uint16_t paragraphs) {
    pc::pokeWord(record, RECORD_PARAGRAPHS, paragraphs);
}
uint16_t recordTailBytes(uint16_t record) {
    return pc::peekWord(record, RECORD_TAIL_BYTES);
}
void setRecordTailBytes(uint16_t record, uint16_t tailBytes) {
    pc::pokeWord(record, RECORD_TAIL_BYTES, tailBytes);
}
uint16_t recordPrevParagraphs(uint16_t record) {
    return pc::peekWord(record, RECORD_PREV_PARAGRAPHS);
}
void setRecordPrevParagraphs(uint16_t record, uint16_t paragraphs) {
    pc::pokeWord(record, RECORD_PREV_PARAGRAPHS, paragraphs);
}
uint16_t recordOrdinal(uint16_t record) {
    return pc::peekWord(record, RECORD_ORDINAL);
}
void setRecordOrdinal(uint16_t record, uint16_t ordinal) {
    pc::pokeWord(record, RECORD_ORDINAL, ordinal);
}

uint8_t blockByte(uint16_t record, uint32_t k) {
    return pc::peekByte(uint16_t(record + 1 + k / 16), uint16_t(k % 16));
}

// A record shorter than two paragraphs has no block; its length counts as 0 rather than wrapping
// round to four thousand million.
uint32_t blockLength(uint16_t record) {
    uint32_t paragraphs = recordParagraphs(record);
    if (paragraphs < 2) {
        return 0;
    }
    return (paragraphs - 2) * 16 + recordTailBytes(record);
}

int allocateArena() {
    uint16_t segment = 0;
    uint16_t largest = 0;
    uint32_t size = 0xFFFF;
    uint16_t result = dos::allocateMemory(0xFFFF, segment, largest);
    if (result != dos::ERROR_NONE) {
        // The refusal names the largest free block: ask for exactly that.
        size = largest;
        if (size == 0) {
            setErrorFromDos(dos::ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        uint16_t unused = 0;
        result = dos::allocateMemory(largest, segment, unused);
        if (result != dos::ERROR_NONE) {
            setErrorFromDos(result);
            return 0;
        }
    }
    // Positions are 16-bit: a block reaching the very top of the address space loses its last
    // paragraph, so that arenaLimit stays a paragraph number.
    if (uint32_t(segment) + size > 0xFFFF) {
        size = 0xFFFF - uint32_t(segment);
    }
    arenaStart = segment;
    arenaLimit = uint16_t(segment + size);
    endMarker = arenaStart;
    currentRecord = arenaStart;
    return 1;
}

int isCatalogueRecord(uint16_t record) {
    if (record < arenaStart || record >= endMarker || endMarker >= arenaLimit) {
        return 0;
    }
    uint16_t paragraphs = recordParagraphs(record);
    return paragraphs >= 2 && uint32_t(record) + paragraphs <= endMarker;
}

uint16_t nextRecord(uint16_t record) {
    if (!isCatalogueRecord(record)) {
        return record;
    }
    return uint16_t(record + recordParagraphs(record));
}

uint16_t previousRecord(uint16_t record) {
    uint16_t back = recordPrevParagraphs(record);
    if (back == 0 || uint32_t(arenaStart) + back > record) {
        return record;
    }
    uint16_t previous = uint16_t(record - back);
    if (!isCatalogueRecord(previous) || nextRecord(previous) != record) {
        return record;
    }
    return previous;
}

// Walks from arenaStart to the end of the catalogue, writing the back links and counting. A
// record that cannot be stepped over ends the walk, and the end marker is written in its place:
// what lay behind it could not be reached anyway, and the catalogue is whole again.
void relinkCatalogue() {
    recordCount = 0;
    markedCount = 0;
    markedParagraphs = 0;
    if (arenaLimit <= arenaStart) {
        return; // no arena yet
    }
    uint16_t previous = 0;
    uint16_t p = arenaStart;
    if (endMarker < arenaStart || endMarker >= arenaLimit) {
        endMarker = arenaStart;
    }
    while (isCatalogueRecord(p)) {
        uint16_t paragraphs = recordParagraphs(p);
        ++recordCount;
        if (recordMark(p) == MARKED) {
            ++markedCount;
            markedParagraphs = uint16_t(markedParagraphs + paragraphs);
        }
        setRecordPrevParagraphs(p, previous);
        previous = paragraphs;
        p = uint16_t(p + paragraphs);
    }
    endMarker = p;
    setRecordMark(p, MARKED);
    setRecordParagraphs(p, 0);
    setRecordPrevParagraphs(p, previous);
    if (currentRecord > endMarker) {
        currentRecord = endMarker;
    }
}

uint16_t findNextWithMark(uint8_t value) {
    while (isCatalogueRecord(currentRecord)) {
        if (recordMark(currentRecord) == value) {
            return recordParagraphs(currentRecord);
        }
        currentRecord = uint16_t(currentRecord + recordParagraphs(currentRecord));
    }
    return 0;
}

namespace {

void markEvery(uint8_t from, uint8_t to) {
    uint16_t kept = currentRecord;
    currentRecord = arenaStart;
    while (findNextWithMark(from) != 0) {
        setRecordMark(currentRecord, to);
    }
    currentRecord = kept;
}

} // namespace

void markAll() {
    markEvery(UNMARKED, MARKED);
}
void unmarkAll() {
    markEvery(MARKED, UNMARKED);
}

int acceptNewRecord(uint16_t paragraphs) {
    if (paragraphs < 2 || uint32_t(endMarker) + paragraphs >= arenaLimit) {
        return 0;
    }
    endMarker = uint16_t(endMarker + paragraphs);
    return 1;
}

uint16_t freeParagraphs() {
    if (endMarker >= arenaLimit) {
        return 0;
    }
    return uint16_t(arenaLimit - endMarker);
}
