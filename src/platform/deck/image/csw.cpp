/*
 * Turns a CSW recording into the plain form that the rest of the code counts and hands on: header
 * first, then uncompressed run lengths. The header decides the path: known versions are copied or
 * inflated behind a rewritten header, and others pass through untouched. One walk over the pulses
 * then finds the last whole one, trims the rest and puts the count back into a version 2 header.
 */
#include "platform/deck/image/csw.h"

#include "platform/deck/image/little_endian.h"

#include <zlib.h>

#include <algorithm>

namespace pc {

bool prepareCsw(const uint8_t* data, size_t length, size_t maxPulseBytes, CswImage& csw,
                std::string& error) {
    constexpr size_t V1_HEADER = 0x20, V2_HEADER = 0x34;
    csw = {};
    // The order of the tests matters: byte 0x17, the version, is read only once 0x18 bytes are
    // known to exist, and the extension length at 0x23 only after the full version 2 header.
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
        // The sample rate and pulse count stay 0 here, so success does not mean that pulses were
        // counted.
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
        // Inflated bytes go straight after the copied header, so every size below includes the
        // header.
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
        // There is always output room when inflate is called, so Z_BUF_ERROR with no input left
        // means the data ran out. What was unpacked so far is kept.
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
    // For example, 05 00 10 27 00 00 03 is three pulses of 5, 10000 and 3 samples; without its
    // last two bytes, only the first is kept.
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
        // The count is stored low byte first: 70000 pulses become 70 11 01 00. It must follow the
        // trim, or a cut recording would announce pulses it lacks.
        for (int i = 0; i < 4; ++i) {
            csw.bytes[0x1d + size_t(i)] = uint8_t(csw.keptPulses >> (8 * i));
        }
    }
    return true;
}

} // namespace pc
