// An audio file as the tape input: libsndfile streams its samples, the comparator
// (signal/comparator.h) turns them into level changes.
#pragma once

#include "platform/deck/deck.h"

#include <memory>
#include <string>

namespace pc {

// Read from the start of fd (a regular file; the source keeps a descriptor of its own). channel:
// 0-based; a mono file has only channel 0. refused: libsndfile does not take the file at all (as
// against a file it takes that cannot be played).
std::unique_ptr<TapeSource> openAudioTapeSource(int fd, int channel, std::string& error,
                                                bool& refused);

} // namespace pc
