// Little-endian fields of the image formats.
#pragma once

#include <cstdint>

namespace pc {

// The `bytes`-byte little-endian number at p.
inline uint32_t le(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | p[i];
    }
    return value;
}

} // namespace pc
