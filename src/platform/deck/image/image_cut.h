// Tape images cut short: how much of one is whole. Old image files are often cut short; the
// blocks before the cut are kept (a CSW recording's whole pulses: image/csw.h). Every length is
// checked against the bytes there are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// The whole part of an image that is cut short.
struct ImageCut {
    size_t keptBytes = 0;  // the image's first keptBytes bytes are whole blocks
    size_t keptBlocks = 0; // how many
};

// The length of the TZX block at p (its ID included) when it fits in `left` bytes (at least 1):
// a block is fixed fields and then a body whose length one of them gives. 0: an unknown ID.
// Sets `whole` false when the block does not fit.
size_t tzxBlockLength(const uint8_t* p, size_t left, bool& whole);

// A TAP file (each block a 16-bit length and that many bytes), a TZX file (its header and
// blocks of their documented lengths): true when the file ends inside a block, with the part
// before that block. False when every block is whole or the walk meets a block it does not know
// (a TZX block ID with no documented length): that image is not cut short, or not only.
bool findTapCut(const uint8_t* data, size_t length, ImageCut& cut);
bool findTzxCut(const uint8_t* data, size_t length, ImageCut& cut);
// A PZX file: blocks of a 4-byte tag and a 32-bit length, the first one its "PZXT" header (not
// counted among the kept blocks).
bool findPzxCut(const uint8_t* data, size_t length, ImageCut& cut);

} // namespace pc
