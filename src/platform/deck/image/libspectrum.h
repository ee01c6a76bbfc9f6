// libspectrum as the deck uses it: set up once with an error handler that keeps the last message
// instead of printing it, and its tapes owned.
#pragma once

#include <libspectrum.h>

#include <memory>
#include <string>

namespace pc {

void initLibspectrum();
// The last message libspectrum gave, cleared.
std::string takeLibspectrumError();

struct TapeFree {
    void operator()(libspectrum_tape* tape) const { libspectrum_tape_free(tape); }
};
using TapePtr = std::unique_ptr<libspectrum_tape, TapeFree>;

} // namespace pc
