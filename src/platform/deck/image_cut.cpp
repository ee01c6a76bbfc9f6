// Tape images cut short: the whole blocks of TAP and TZX files, the whole pulses of CSW files.
#include "platform/deck/image_cut.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace pc {
namespace {

uint32_t le(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | p[i];
    }
    return value;
}

// The length of the TZX block at p (its ID included) when it fits in `left` bytes: a block is
// fixed fields and then a body whose length one of them gives. 0: an unknown ID. Sets `whole`
// false when the block does not fit.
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

} // namespace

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

bool prepareCsw(const uint8_t* data, size_t length, size_t maxPulseBytes, CswImage& csw,
                std::string& error) {
    constexpr size_t V1_HEADER = 0x20, V2_HEADER = 0x34;
    csw = {};
    if (length < 0x18 || (data[0x17] == 1 && length < V1_HEADER) ||
        (data[0x17] == 2 && (length < V2_HEADER || length - V2_HEADER < data[0x23]))) {
        error = "the CSW recording is cut short in its header";
        return false;
    }
    size_t header = 0;
    bool compressed = false;
    if (data[0x17] == 1 && data[0x1b] == 1) {
        header = V1_HEADER;
        csw.sampleRate = le(data + 0x19, 2);
    } else if (data[0x17] == 2 && (data[0x21] == 1 || data[0x21] == 2)) {
        header = V2_HEADER;
        compressed = data[0x21] == 2;
        csw.sampleRate = le(data + 0x19, 4);
    } else {
        // A version or a compression libspectrum is left to name.
        csw.bytes.assign(data, data + length);
        return true;
    }
    const uint8_t* body = data + header + (header == V2_HEADER ? data[0x23] : 0);
    size_t bodyLength = size_t(data + length - body);
    csw.bytes.assign(data, data + header);
    if (header == V2_HEADER) {
        csw.bytes[0x21] = 1; // RLE
        csw.bytes[0x23] = 0; // no extension (libspectrum miscounts the data after one)
    }
    if (compressed) {
        z_stream stream{};
        if (inflateInit(&stream) != Z_OK) {
            error = "out of memory";
            return false;
        }
        stream.next_in = const_cast<Bytef*>(body);
        stream.avail_in = uInt(bodyLength); // the image limit keeps this below 4 GiB
        size_t done = header;
        const size_t limit = header + maxPulseBytes + 1; // a byte over the limit shows it
        int result = Z_OK;
        while (result == Z_OK) {
            if (done == csw.bytes.size()) {
                if (done >= limit) {
                    break;
                }
                csw.bytes.resize(std::min(limit, std::max(done * 2, header + 65536)));
            }
            stream.next_out = csw.bytes.data() + done;
            stream.avail_out = uInt(std::min<size_t>(csw.bytes.size() - done, 1u << 30));
            size_t before = stream.avail_out;
            result = inflate(&stream, Z_NO_FLUSH);
            done += before - stream.avail_out;
        }
        std::string why = stream.msg ? stream.msg : "";
        inflateEnd(&stream);
        if (done - header > maxPulseBytes) {
            error = "the CSW recording's pulses unpack to more than " +
                    std::to_string(maxPulseBytes >> 20) + " MiB";
            return false;
        }
        csw.bytes.resize(done);
        if (result == Z_BUF_ERROR && stream.avail_in == 0) {
            csw.cut = true; // the compressed stream stops before its end
        } else if (result != Z_STREAM_END) {
            error = "the CSW recording's compressed pulses are damaged" +
                    (why.empty() ? "" : " (" + why + ")");
            return false;
        }
    } else {
        csw.bytes.insert(csw.bytes.end(), body, body + bodyLength);
    }
    // Whole pulses: a byte of 1 to 255 samples, or 0 and a 32-bit count.
    size_t at = header;
    while (at < csw.bytes.size()) {
        if (csw.bytes[at] != 0) {
            at += 1;
        } else if (csw.bytes.size() - at >= 5) {
            at += 5;
        } else {
            csw.cut = true;
            break;
        }
        ++csw.keptPulses;
    }
    csw.bytes.resize(at);
    if (header == V2_HEADER) {
        for (int i = 0; i < 4; ++i) {
            csw.bytes[0x1d + size_t(i)] = uint8_t(csw.keptPulses >> (8 * i));
        }
    }
    return true;
}

} // namespace pc
