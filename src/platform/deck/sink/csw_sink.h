// The output as a CSW 2 recording at 3,500,000 Hz (one sample per T-state), RLE coded: every
// pulse to the nearest T-state.
#pragma once

#include "platform/deck/deck.h"

#include <memory>
#include <string>

namespace pc {

// hostError (when given) receives the errno of a file that could not be created.
std::unique_ptr<TapeSink> openCswTapeSink(const std::string& path, std::string& error,
                                          int* hostError = nullptr);

} // namespace pc
