// The catalogue of tape blocks: one DOS memory block of paragraph-aligned block records.
#pragma once

#include <cstdint>

// Positions: 16-bit paragraph numbers.
extern uint16_t arenaStart;
extern uint16_t arenaLimit;
extern uint16_t endMarker;
extern uint16_t currentRecord;

// Statistics, written by relinkCatalogue.
extern uint16_t recordCount;
extern uint16_t markedCount;
extern uint16_t markedParagraphs;

// BlockRecord: the control paragraph's fields (byte offsets).
constexpr uint16_t RECORD_MARK = 0;            // 8 bits
constexpr uint16_t RECORD_PARAGRAPHS = 1;      // 16 bits
constexpr uint16_t RECORD_TAIL_BYTES = 3;      // 16 bits
constexpr uint16_t RECORD_PREV_PARAGRAPHS = 5; // 16 bits
constexpr uint16_t RECORD_ORDINAL = 7;         // 16 bits
constexpr uint8_t MARKED = 0xFF;
constexpr uint8_t UNMARKED = 0x00;

// Field access of the record at a paragraph.
uint8_t recordMark(uint16_t record);
void setRecordMark(uint16_t record, uint8_t mark);
uint16_t recordParagraphs(uint16_t record);
void setRecordParagraphs(uint16_t record, uint16_t paragraphs);
uint16_t recordTailBytes(uint16_t record);
void setRecordTailBytes(uint16_t record, uint16_t tailBytes);
uint16_t recordPrevParagraphs(uint16_t record);
void setRecordPrevParagraphs(uint16_t record, uint16_t paragraphs);
uint16_t recordOrdinal(uint16_t record);
void setRecordOrdinal(uint16_t record, uint16_t ordinal);
// Byte k of a record's block (k from 0): paragraph record + 1 + k / 16, offset k % 16.
uint8_t blockByte(uint16_t record, uint32_t k);

// (paragraphs - 2) * 16 + tailBytes, in 32 bits.
uint32_t blockLength(uint16_t record);

int allocateArena();
void relinkCatalogue();
uint16_t findNextWithMark(uint8_t value);
void markAll();
void unmarkAll();

// The appending rule both loaders keep: a record of this many paragraphs built at endMarker is
// accepted only when endMarker + paragraphs < arenaLimit, so that the next end marker still fits
// in the arena; then endMarker moves past it and the result is 1. Otherwise nothing changes and
// the result is 0 (the caller reports errorCode 8). A length below 2 paragraphs is no record and
// is refused as well.
int acceptNewRecord(uint16_t paragraphs);
// Paragraphs free from endMarker up to arenaLimit (the end marker's own included).
uint16_t freeParagraphs();

// Walking safely. A record can be stepped over when it lies inside the catalogue, is at least two
// paragraphs long and ends at or before endMarker. The end marker itself, and any record that
// breaks these rules (a length of 0 or 1, or one that would step past endMarker or arenaLimit, or
// wrap past paragraph 0xFFFF), counts as the end of the catalogue for every walk: the walks never
// leave the arena and always end. relinkCatalogue moves endMarker back to such a record, so that
// the catalogue is whole again afterwards.
int isCatalogueRecord(uint16_t record);
// The record after this one, or the record itself when it is the end of the catalogue.
uint16_t nextRecord(uint16_t record);
// The record before this one by its back link, or the record itself when there is none: the
// first record, or a back link that does not lead to a record ending exactly here.
uint16_t previousRecord(uint16_t record);

// Puts the catalogue's state (arena, statistics, descriptions) back to how the program starts (the
// shell gathers every part's reset).
void resetCatalogueState();
