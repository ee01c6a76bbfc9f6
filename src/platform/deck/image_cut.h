// Tape images cut short: how much of one is whole. Old image files are often cut short; the
// blocks (or pulses) before the cut are kept. Every length is checked against the bytes there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// The whole part of an image that is cut short.
struct ImageCut {
    size_t keptBytes = 0;  // the image's first keptBytes bytes are whole blocks
    size_t keptBlocks = 0; // how many
};

// A TAP file (each block a 16-bit length and that many bytes), a TZX file (its header and
// blocks of their documented lengths): true when the file ends inside a block, with the part
// before that block. False when every block is whole or the walk meets a block it does not know
// (a TZX block ID with no documented length): that image is not cut short, or not only.
bool findTapCut(const uint8_t* data, size_t length, ImageCut& cut);
bool findTzxCut(const uint8_t* data, size_t length, ImageCut& cut);
// A PZX file: blocks of a 4-byte tag and a 32-bit length, the first one its "PZXT" header (not
// counted among the kept blocks).
bool findPzxCut(const uint8_t* data, size_t length, ImageCut& cut);

// A CSW recording made ready for libspectrum: a version 2 header with no extension, the pulses
// uncompressed (Z-RLE inflated here, so that a damaged or cut stream is seen) and ending with a
// whole pulse. A recording in a version or a compression not known here is left as it is.
struct CswImage {
    std::vector<uint8_t> bytes;
    uint32_t sampleRate = 0; // from the header (0: none)
    size_t keptPulses = 0;   // whole pulses
    bool cut = false;        // the recording ends inside a pulse or inside its compressed data
};
// False with a reason when the recording cannot be read at all. maxPulseBytes bounds the
// uncompressed pulses.
bool prepareCsw(const uint8_t* data, size_t length, size_t maxPulseBytes, CswImage& csw,
                std::string& error);

} // namespace pc
