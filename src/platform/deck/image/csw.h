// CSW recordings unpacked for libspectrum, and cut back to their whole pulses when cut short.
// Every length is checked against the bytes there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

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
