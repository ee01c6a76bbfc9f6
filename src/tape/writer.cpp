// The tape block writer: a pause, a pilot tone, the sync pulse, the data bits and a silent
// trailer, as a square wave on the parallel port's data lines.
#include "tape/writer.h"

#include "catalogue/arena.h"
#include "platform/dos/dos.h"
#include "platform/machine.h"
#include "platform/pc/memory.h"
#include "tape/reader.h"
#include "tape/timing.h"

namespace {

constexpr uint8_t LINE_LOW = 0x00;
constexpr uint8_t LINE_HIGH = 0xFF;
constexpr uint8_t BORDER_PILOT_FLASH = 0x1B;
constexpr uint8_t BORDER_BYTE_FLASH = 0x02;

constexpr uint16_t LONG_PILOT_COUNT = 4032; // 4031 periods: the counter is decremented first
constexpr uint16_t SHORT_PILOT_COUNT = 1612;
constexpr uint32_t LONG_PAUSE_SECONDS = 10;
constexpr uint32_t SHORT_PAUSE_SECONDS = 2;
constexpr int TRAILER_WAITS = 6;

constexpr uint32_t HUNDREDTHS_PER_DAY = 24UL * 60 * 60 * 100;

uint32_t hundredthsOfDay() {
    dos::TimeOfDay t = dos::getTime();
    return ((uint32_t(t.hours) * 60 + t.minutes) * 60 + t.seconds) * 100 + t.hundredths;
}

// Waits at least whole seconds on the DOS time of day (interrupts enabled), across midnight
// too. The first reading may be up to a hundredth old, so one more hundredth is waited.
void pauseSeconds(uint32_t seconds) {
    const uint32_t start = hundredthsOfDay();
    for (;;) {
        uint32_t current = hundredthsOfDay();
        uint32_t elapsed = (current + HUNDREDTHS_PER_DAY - start) % HUNDREDTHS_PER_DAY;
        if (elapsed > seconds * 100) {
            return;
        }
    }
}

// One period: a half-period with the line high, then one with it low; it ends high.
void sendPeriod() {
    waitHalfPeriod();
    setTapeOutput(LINE_LOW);
    waitHalfPeriod();
    setTapeOutput(LINE_HIGH);
}

} // namespace

uint16_t writeTapeBlock() {
    if (!tapePortPresent()) {
        return TAPE_ABORTED;
    }
    const uint16_t record = currentRecord;
    const uint16_t paragraphs = pc::peekWord(record, RECORD_PARAGRAPHS);
    const uint16_t tailBytes = pc::peekWord(record, RECORD_TAIL_BYTES);
    // The bytes to send. A record that breaks the layout is never sent past its own paragraphs:
    // fewer than 2 paragraphs send no byte, and tailBytes above 15 end the block with its last
    // paragraph.
    uint32_t length = 0;
    if (paragraphs >= 2) {
        const uint32_t ownBytes = (uint32_t(paragraphs) - 1) * 16;
        length = (uint32_t(paragraphs) - 2) * 16 + tailBytes;
        if (length > ownBytes) {
            length = ownBytes;
        }
    }

    // Lead-in: a program header (flag 0, type 0, 16 to 31 bytes) gets the long one.
    const uint16_t data = uint16_t(record + 1);
    const bool longLeadIn =
        pc::peekByte(data, 0) == 0 && paragraphs == 3 && pc::peekByte(data, 1) == 0;
    uint16_t pilot = longLeadIn ? LONG_PILOT_COUNT : SHORT_PILOT_COUNT;
    pauseSeconds(longLeadIn ? LONG_PAUSE_SECONDS : SHORT_PAUSE_SECONDS);

    pc::disableInterrupts();
    programTimer();
    const TapeTiming& timing = currentTiming();
    uint8_t border = BORDER_START;

    halfPeriod = timing.PILOT_HALF;
    for (;;) {
        if (--pilot == 0) {
            break;
        }
        border ^= BORDER_PILOT_FLASH;
        setBorder(border);
        sendPeriod();
    }

    halfPeriod = timing.SYNC_HALF;
    sendPeriod();

    border = BORDER_DATA;
    for (uint32_t k = 0; k < length; ++k) {
        if (escPressed()) {
            setTapeOutput(LINE_HIGH);
            return TAPE_ABORTED;
        }
        const uint8_t byte = pc::peekByte(uint16_t(data + k / 16), uint16_t(k % 16));
        for (uint8_t mask = 0x80; mask != 0; mask >>= 1) {
            halfPeriod = (byte & mask) != 0 ? timing.ONE_HALF : timing.ZERO_HALF;
            sendPeriod();
        }
        border ^= BORDER_BYTE_FLASH;
        setBorder(border);
    }

    // The silence that ends the block for a reader: the line stays high.
    halfPeriod = TRAILER_HALF;
    for (int i = 0; i < TRAILER_WAITS; ++i) {
        waitHalfPeriod();
    }

    pc::pokeByte(record, RECORD_MARK, UNMARKED);
    pc::enableInterrupts();
    return TAPE_OK;
}
