// The tape block reader: finds a block by its pilot tone, locks on to the sync pulse and decodes
// the bits from the lengths of the periods, storing the block as a new record (load) or
// comparing it with a record (verify).
#include "tape/reader.h"

#include "catalogue/arena.h"
#include "platform/machine.h"
#include "platform/pc/memory.h"
#include "tape/timing.h"

namespace {

constexpr uint8_t BORDER_SYNC_FLASH = 0x36;
constexpr uint8_t BORDER_PILOT_FLASH = 0x1B;
constexpr uint8_t BORDER_BYTE_FLASH = 0x02;

} // namespace

uint16_t readTapeBlock(uint16_t mode) {
    if (!tapePortPresent()) {
        return TAPE_ABORTED;
    }
    const bool load = mode == TAPE_MODE_LOAD;
    const uint16_t record = currentRecord;
    uint8_t check = 0;
    uint16_t p = 1;
    uint16_t b = 0;
    // Set once a byte's place reaches arenaLimit: from then on nothing is stored or compared, and
    // the paragraph index may no longer describe the block (it could wrap on an endless tone).
    bool beyondArena = false;

    pc::disableInterrupts();
    programTimer();
    uint8_t border = BORDER_START;
    uint16_t pilot = PILOT_RUN;
    setBorder(border);
    restartAndSample();
    const TapeTiming& timing = currentTiming();

    // Pilot: PILOT_RUN consecutive periods of at least PILOT_MIN_PERIOD.
    while (pilot != 0) {
        if (pilot == PILOT_RUN) {
            searchRepeats(border);
        }
        uint16_t t = measurePeriod();
        if (t < timing.PILOT_MIN_PERIOD) {
            pilot = PILOT_RUN;
        } else {
            --pilot;
            border ^= BORDER_PILOT_FLASH;
            setBorder(border);
        }
        if (escPressed()) {
            return TAPE_ABORTED;
        }
    }

    // Sync: the first half-period no longer than SYNC_MAX_HALF (or a time-out) is its first half.
    border = BORDER_START;
    for (;;) {
        EdgeWait half = waitEdge();
        if (half.elapsed <= timing.SYNC_MAX_HALF) {
            break;
        }
        restartAndSample();
        border ^= BORDER_SYNC_FLASH;
        setBorder(border);
        if (escPressed()) {
            return TAPE_ABORTED;
        }
    }
    waitEdge(); // the end of the sync pulse's second half
    restartAndSample();
    border = BORDER_DATA;

    // Data, until a period times out.
    for (;;) {
        if (escPressed()) {
            return TAPE_ABORTED;
        }
        border ^= BORDER_BYTE_FLASH;
        setBorder(border);
        uint8_t byte = 0;
        bool complete = true;
        for (uint8_t mask = 0x80; mask != 0; mask >>= 1) {
            uint16_t t = measurePeriod();
            if (t == 0) {
                complete = false;
                break;
            }
            if (t >= timing.ONE_MIN_PERIOD) {
                byte |= mask;
            }
        }
        if (!complete) {
            break; // silence: the block has ended, a partly assembled byte is dropped
        }
        const uint32_t place = uint32_t(record) + p;
        if (place >= arenaLimit) {
            beyondArena = true;
        }
        if (!beyondArena) {
            const uint16_t paragraph = uint16_t(place);
            if (load) {
                pc::pokeByte(paragraph, b, byte);
            } else if (pc::peekByte(paragraph, b) != byte) {
                return TAPE_MISMATCH;
            }
        }
        if (b == 15) {
            ++p;
            b = 0;
        } else {
            ++b;
        }
        check ^= byte;
    }

    // End of block.
    setBorder(check);
    if (check != 0) {
        return TAPE_BAD_BLOCK;
    }
    if (p == 1 && b == 0 && !beyondArena) {
        return TAPE_BAD_BLOCK; // not one complete byte
    }
    if (load) {
        // A block that reached arenaLimit was not stored; its length is given as reaching the
        // arena's end exactly, so that the caller's appending rule refuses it ("Not enough
        // memory") whatever its real length.
        const uint16_t paragraphs = beyondArena ? uint16_t(arenaLimit - record) : uint16_t(p + 1);
        pc::pokeWord(record, RECORD_PARAGRAPHS, paragraphs);
        pc::pokeWord(record, RECORD_TAIL_BYTES, b);
        pc::pokeByte(record, RECORD_MARK, MARKED);
    } else {
        // A block reaching past the arena is longer than any record in it.
        if (beyondArena || pc::peekWord(record, RECORD_PARAGRAPHS) != uint16_t(p + 1) ||
            pc::peekWord(record, RECORD_TAIL_BYTES) != b) {
            return TAPE_BAD_BLOCK;
        }
        pc::pokeByte(record, RECORD_MARK, UNMARKED);
    }
    pc::enableInterrupts();
    return TAPE_OK;
}
