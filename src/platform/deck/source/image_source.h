// A tape image as the tape input: libspectrum reads it (image/) and gives its pulses, which play
// at their exact times.
#pragma once

#include "platform/deck/deck.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pc {

// The bytes of an image (name only guides the format's guess). An image cut short keeps what is
// whole before the cut, and *notice (when given) says where it ends.
std::unique_ptr<TapeSource> openImageTapeSource(const uint8_t* data, size_t length,
                                                const std::string& name, std::string& error,
                                                std::string* notice = nullptr);

} // namespace pc
