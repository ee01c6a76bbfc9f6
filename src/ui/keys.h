// Key input with its click, the alarm, and the one-line editor.
#pragma once

#include <cstdint>

extern uint8_t lastKey;
extern uint8_t lastScan;

extern char editBuffer[80];
extern uint16_t editCapacity;
extern uint16_t editCursor;

void readKey();
void keyClick();
void alarmSweep();
void clearEditBuffer();
void editLine();

// The speaker through timer channel 2 and port 0x61.
void speakerOff();
void speakerTone(uint16_t frequencyHz);
