/*
 * Holds the status latch and has the installed filler renew it once it expires.
 */
#include "platform/pc/input_latch.h"

namespace pc::input_latch {
namespace {

Filler deviceFiller = nullptr;

} // namespace

Latch latch;

void setFiller(Filler filler) {
    deviceFiller = filler;
    invalidate();
}

uint8_t refill() {
    if (!deviceFiller) {
        // With no device the level cannot change, so it holds until invalidated.
        latch = Latch{UINT64_MAX, 0xFF};
        return latch.status;
    }
    return deviceFiller();
}

uint8_t readPort(void*, uint16_t) {
    return read();
}

} // namespace pc::input_latch
