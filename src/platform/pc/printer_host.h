// Printer 0 on the host: a file that printed text is appended to, or a spooling command that
// receives it on its standard input.
#pragma once

#include "platform/pc/bios.h"

#include <memory>
#include <string>

namespace pc {

// "FILE" appends to a file; "|COMMAND ARGS" runs COMMAND (found along PATH, no shell involved,
// arguments split at blanks) when a character is printed and closes its input, ending the job,
// when the printout ends (bios::endPrintJob) or the program ends. FILE may be a FIFO that a
// program reads. Returns null with an error when the file cannot be opened (a FIFO that no
// program reads among them: opening it would wait for one) or the command is empty.
std::unique_ptr<PrinterSink> openPrinter(const std::string& target, std::string& error);

} // namespace pc
