// korvin --digitise OUT --tape-in IN [--until SECONDS] [--slope]: the whole tape input, read
// through the deck without the screen, written to OUT by its name: a TZX image (the blocks as
// data blocks with their timings, everything else as exact pulses), a TAP file (the data
// blocks' bytes) or a CSW recording (every edge as the deck heard it). A line for every block on
// standard error; a live input (audio:) shows its progress and ends on Ctrl-C (or a TERM or HUP
// signal) or after --until seconds, with the file complete.
//
// Exit status: 0 when every block framed checked out, 1 when one did not or the file could not be
// written in full (it is then a valid, shorter image), 2 for bad arguments.
#pragma once

namespace frontend {

// Whether the command line asks for the digitiser.
bool wantsDigitise(int argc, char** argv);
int runDigitise(int argc, char** argv);

} // namespace frontend
