/*
 * Keeps the cursor shape and one owned printer sink in a single state, and passes print calls for
 * printer 0 on to that sink, returning its status unchanged.
 */
#include "platform/pc/bios.h"

namespace {

struct BiosState {
    uint16_t cursorShape = 0x0607;
    std::unique_ptr<pc::PrinterSink> printer;
};

BiosState biosState;

} // namespace

namespace bios {

uint16_t getCursorShape() {
    return biosState.cursorShape;
}
void setCursorShape(uint16_t shape) {
    biosState.cursorShape = shape;
}
bool cursorVisible() {
    // 0x2000 is bit 5 of the high byte: 0x0607 shows the cursor, 0x2607 hides it.
    return (biosState.cursorShape & 0x2000) == 0;
}

uint8_t printCharacter(uint8_t printer, uint8_t character) {
    if (printer != 0 || !biosState.printer) {
        return pc::PRINTER_STATUS_TIMEOUT;
    }
    return biosState.printer->print(character);
}

uint8_t endPrintJob(uint8_t printer) {
    if (printer != 0 || !biosState.printer) {
        return pc::PRINTER_STATUS_TIMEOUT;
    }
    return biosState.printer->endOfJob();
}

} // namespace bios

namespace pc {

void setPrinter(std::unique_ptr<PrinterSink> printer) {
    biosState.printer = std::move(printer);
}

void resetBios() {
    biosState.cursorShape = 0x0607;
    // Destroys the sink, so setPrinter must come after a reset.
    biosState.printer.reset();
}

} // namespace pc
