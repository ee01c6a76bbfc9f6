// Block files: records laid end to end, each as it lies in the arena.
#pragma once

#include <cstdint>

constexpr uint16_t RECORD_HEAD_BYTES = 48;

extern uint16_t loadHandle;
extern uint8_t headBuffer[RECORD_HEAD_BYTES];
extern uint8_t diskBuffer[512];

int readRecordHead(uint32_t offset);
