// Block files: records laid end to end, each as it lies in the arena.
//
// A record starts at byte 0 and each further one at the offset of the one before plus its
// paragraphs * 16. The reader reads a record's head (its first 48 bytes) into headBuffer and
// copies it to the end-marker place of the arena, where the record is built when it is loaded.
#pragma once

#include <cstdint>

constexpr uint16_t RECORD_HEAD_BYTES = 48;
// Heads whose paragraphs lie outside this range are not records (see readRecordHead).
constexpr uint16_t RECORD_MIN_PARAGRAPHS = 2;
constexpr uint16_t RECORD_MAX_PARAGRAPHS = 0x7FFF;
// Nor are heads whose tail bytes are above this: a last paragraph holds at most 15 block bytes.
constexpr uint16_t RECORD_MAX_TAIL_BYTES = 15;

extern uint16_t loadHandle;
extern uint8_t headBuffer[RECORD_HEAD_BYTES];
// Bytes that the last successful readRecordHead read from the file (2 to 48).
extern uint16_t headBytes;
extern uint8_t diskBuffer[512];
// The head last accepted, as it would lie at the end-marker place: describeHead's source when the
// copy there had to stop at arenaLimit (headBuffer is cleared by every read, also by one that
// then finds no record).
extern uint8_t acceptedHead[RECORD_HEAD_BYTES];

// 1 when a record starts at offset of the file open on loadHandle, its head then copied to the
// end-marker place; 0 otherwise, the end-marker place unchanged.
int readRecordHead(uint32_t offset);

// Bytes of the record at the end-marker place that its head holds from the file: less than
// min(paragraphs * 16, 48) only when the file ends inside the head.
uint16_t expectedHeadBytes();

// The five description texts of the record whose head lies at the end-marker place. Works also
// when fewer than three paragraphs are free there and the head could be copied only in part.
void describeHead();

// Puts the disk commands' state (block file reader, save, load, picker) back to how the program
// starts (the shell gathers every part's reset).
void resetDiskState();
