// The host options' tape files: which source or sink a name stands for.
//
// Input: "FILE", or "FILE#N" for channel N (1 = left) of a multi-channel audio file, "FILE#left"
// and "FILE#right" alike (default: the first channel). FILE is told by its content, not its name:
// an audio file libsndfile reads (WAV, FLAC, AIFF, ...; played through the comparator,
// signal/comparator.h) or a tape image libspectrum reads (TAP, TZX, CSW, PZX, ...; played as its
// exact pulses). Output: "FILE" or "FILE#RATE", chosen by the extension: .csw (exact pulses, CSW
// 2), .tzx or .tap (a tape image of the blocks the writer sent), or an audio file libsndfile
// writes (.wav, .flac, .aiff, .au, .w64, .caf; 16-bit mono at RATE Hz, 44,100 by default).
// "audio:" or "audio:DEVICE" is the sound card through PulseAudio (live: the clock then keeps
// real time). A name of a file that exists is that file, "#" and all.
//
// A new kind of input or output is opened here, from its own room (source/, sink/).
#pragma once

#include "platform/deck/deck.h"
#include "platform/deck/source/capture_file.h"

#include <memory>
#include <string>
#include <vector>

namespace pc {

// On failure both return nullptr and set error to a one-line reason (and hostError, when given,
// to the errno of a file that could not be created, else 0). A tape image cut short opens with
// what is whole before the cut, and *notice (when given) is a line that says so.
std::unique_ptr<TapeSource> openTapeInput(const std::string& spec, std::string& error,
                                          std::string* notice = nullptr);
// Several takes of one tape (each a recording, one channel of one, or a tape image), read
// together: a block that one take loses another may hold (deck/merge/). A recording, also alone,
// is read with every reading worth having unless one was chosen (signal/comparator.h). The sound
// card's input is read alone. *notice collects a line for each image cut short.
// `keep`, for the sound card's input only, keeps what it reads (source/capture_file.h).
std::unique_ptr<TapeSource> openTapeInputs(const std::vector<std::string>& specs,
                                           std::string& error, std::string* notice = nullptr,
                                           std::unique_ptr<CaptureFile> keep = nullptr);
std::unique_ptr<TapeSink> openTapeOutput(const std::string& spec, std::string& error,
                                         int* hostError = nullptr);
// The sound card's input kept in FILE (--capture): a WAV (32-bit float) or FLAC (24-bit) by its
// name's ending, created at the first sample (source/capture_file.h). Null with a reason for
// another name.
std::unique_ptr<CaptureFile> openCapture(const std::string& path,
                                         std::shared_ptr<std::string> failure, std::string& error);
// A file name's extension after its last dot, in lower case ("" when it has none), by which
// outputs are told apart.
std::string lowerExtension(const std::string& path);

} // namespace pc
