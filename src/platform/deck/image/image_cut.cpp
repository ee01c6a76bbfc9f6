#include "platform/deck/image/image_cut.h"

#include "platform/deck/image/little_endian.h"

#include <cstring>

namespace pc {

size_t tzxBlockLength(const uint8_t* p, size_t left, bool& whole) {
    // Fixed part after the ID; where the body's length is in it, in how many bytes, and how
    // many bytes each unit of that length is.
    struct Layout {
        size_t fixed;
        size_t lengthAt;
        int lengthBytes; // 0: no body
        size_t unit;
    };
    Layout layout{};
    switch (p[0]) {
    case 0x10:
        layout = {4, 2, 2, 1};
        break; // standard speed data
    case 0x11:
        layout = {18, 15, 3, 1};
        break; // turbo speed data
    case 0x12:
        layout = {4, 0, 0, 0};
        break; // pure tone
    case 0x13:
        layout = {1, 0, 1, 2};
        break; // pulse sequence
    case 0x14:
        layout = {10, 7, 3, 1};
        break; // pure data
    case 0x15:
        layout = {8, 5, 3, 1};
        break; // direct recording
    case 0x16: // C64 ROM type data (deprecated)
    case 0x17: // C64 turbo data (deprecated)
    case 0x18: // CSW recording
    case 0x19: // generalized data
    case 0x2A: // stop the tape if in 48K mode
    case 0x2B:
        layout = {4, 0, 4, 1};
        break; // set signal level
    case 0x20: // pause or stop the tape
    case 0x23: // jump to block
    case 0x24:
        layout = {2, 0, 0, 0};
        break; // loop start
    case 0x21: // group start
    case 0x30:
        layout = {1, 0, 1, 1};
        break; // text description
    case 0x22: // group end
    case 0x25: // loop end
    case 0x27:
        layout = {0, 0, 0, 0};
        break; // return from sequence
    case 0x26:
        layout = {2, 0, 2, 2};
        break; // call sequence
    case 0x28: // select block
    case 0x32:
        layout = {2, 0, 2, 1};
        break; // archive info
    case 0x31:
        layout = {2, 1, 1, 1};
        break; // message
    case 0x33:
        layout = {1, 0, 1, 3};
        break; // hardware type
    case 0x34:
        layout = {8, 0, 0, 0};
        break; // emulation info (deprecated)
    case 0x35:
        layout = {20, 16, 4, 1};
        break; // custom info
    case 0x40:
        layout = {4, 1, 3, 1};
        break; // snapshot (deprecated)
    case 0x5A:
        layout = {9, 0, 0, 0};
        break; // glue: "XTape!" 0x1A and a version
    default:
        return 0;
    }
    size_t length = 1 + layout.fixed;
    if (left < length) {
        whole = false;
        return length;
    }
    if (layout.lengthBytes != 0) {
        // The body's length field ends the fixed part or stands inside it (a message's time
        // and length, a custom block's ID and length); the body follows the field.
        uint64_t total = 1 + layout.lengthAt + uint64_t(layout.lengthBytes) +
                         uint64_t(le(p + 1 + layout.lengthAt, layout.lengthBytes)) * layout.unit;
        if (total > left) {
            whole = false;
            return left;
        }
        length = size_t(total);
    }
    whole = true;
    return length;
}

bool findTapCut(const uint8_t* data, size_t length, ImageCut& cut) {
    cut = {};
    size_t at = 0;
    while (at < length) {
        if (length - at < 2 || length - at - 2 < le(data + at, 2)) {
            return true;
        }
        at += 2 + le(data + at, 2);
        cut.keptBytes = at;
        ++cut.keptBlocks;
    }
    cut = {};
    return false;
}

bool findTzxCut(const uint8_t* data, size_t length, ImageCut& cut) {
    constexpr size_t HEADER = 10; // "ZXTape!" 0x1A, major and minor version
    cut = {};
    if (length < HEADER) {
        return false; // not a TZX file that has blocks
    }
    size_t at = HEADER;
    cut.keptBytes = at;
    while (at < length) {
        bool whole = false;
        size_t block = tzxBlockLength(data + at, length - at, whole);
        if (block == 0) {
            cut = {};
            return false;
        }
        if (!whole) {
            return true;
        }
        at += block;
        cut.keptBytes = at;
        ++cut.keptBlocks;
    }
    cut = {};
    return false;
}

bool findPzxCut(const uint8_t* data, size_t length, ImageCut& cut) {
    cut = {};
    if (length < 8 || std::memcmp(data, "PZXT", 4) != 0) {
        return false;
    }
    size_t at = 0;
    while (at < length) {
        if (length - at < 8 || length - at - 8 < le(data + at + 4, 4)) {
            return at > 0; // a cut inside the header block keeps nothing
        }
        if (at > 0) {
            ++cut.keptBlocks;
        }
        at += 8 + size_t(le(data + at + 4, 4));
        cut.keptBytes = at;
    }
    cut = {};
    return false;
}

} // namespace pc
