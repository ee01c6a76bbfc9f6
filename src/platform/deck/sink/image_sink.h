// The output as a tape image of the blocks found in the writer's pulses: TZX (the blocks, and the
// exact pulses of anything else) or TAP (the blocks' bytes only), written block by block
// (image/tzx_blocks.h, sink/image_file.h).
#pragma once

#include "platform/deck/deck.h"

#include <memory>
#include <string>

namespace pc {

enum class ImageKind { TZX, TAP };
// hostError (when given) receives the errno of a file that could not be created.
std::unique_ptr<TapeSink> openImageTapeSink(const std::string& path, ImageKind kind,
                                            std::string& error, int* hostError = nullptr);

} // namespace pc
