// The tape output of the host options, opened only when the program first drives the line, so
// that a run that never writes a tape leaves an existing file as it was.
#pragma once

#include "platform/deck/deck.h"

#include <memory>
#include <string>

namespace frontend {

// Checks the output option (a file that can be written, not the tape input itself) and returns
// the sink: a live device at once, a file deferred to its first level change. Null with a
// one-line error when the option cannot work.
std::unique_ptr<pc::TapeSink> openTapeOutputWhenUsed(const std::string& output,
                                                     const std::string& input, std::string& error);

} // namespace frontend
