// BIOS services the program uses: the cursor shape and the printer service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace bios {

// INT 10h functions 3 (read) and 1 (set): start scan line in the high byte, end in the low byte;
// bit 5 of the high byte hides the cursor.
uint16_t getCursorShape();
void setCursorShape(uint16_t shape);
bool cursorVisible();

// INT 17h function 0 for a printer: sends one character and returns the status byte
// (0x01 time-out, 0x08 I/O error, 0x10 selected, 0x20 out of paper, 0x40 ack, 0x80 not busy).
uint8_t printCharacter(uint8_t printer, uint8_t character);
// The end of a printout on a printer: whether it has taken all of it, as a status byte like
// printCharacter's. A printer that keeps each character as it comes answers at once; a spooler
// is given the end of its job and a few seconds of real time to take it (the front end is pumped
// meanwhile): the I/O error bit says it did not (it ended first, it failed, or it takes nothing).
uint8_t endPrintJob(uint8_t printer);

} // namespace bios

namespace pc {

constexpr uint8_t PRINTER_STATUS_OK = 0x90; // selected, not busy
constexpr uint8_t PRINTER_STATUS_TIMEOUT = 0x01;

// Where printer 0's output goes on the host.
class PrinterSink {
  public:
    virtual ~PrinterSink() = default;
    // Returns the BIOS status byte for the character.
    virtual uint8_t print(uint8_t character) = 0;
    // The printout so far is one job (the program has stopped printing, or waits for the
    // user): the status says whether the printer has taken all of it. Never waits long.
    virtual uint8_t endOfJob() { return PRINTER_STATUS_OK; }
};
void setPrinter(std::unique_ptr<PrinterSink> printer); // null: every character times out

void resetBios();

} // namespace pc
