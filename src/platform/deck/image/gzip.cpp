#include "platform/deck/image/gzip.h"

#include <zlib.h>

#include <algorithm>

namespace pc {

bool isGzip(const uint8_t* data, size_t length) {
    return length >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

bool gunzip(const uint8_t* data, size_t length, size_t maxBytes, std::vector<uint8_t>& out,
            bool& cut, std::string& error) {
    out.clear();
    cut = false;
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        error = "out of memory";
        return false;
    }
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(length); // the image limit keeps this below 4 GiB
    size_t done = 0;
    int result = Z_OK;
    for (;;) {
        if (done == out.size()) {
            if (done > maxBytes) {
                break;
            }
            // A byte over the limit shows that the file unpacks to more.
            out.resize(std::min(maxBytes + 1, std::max<size_t>(done * 2, 65536)));
        }
        stream.next_out = out.data() + done;
        stream.avail_out = uInt(std::min<size_t>(out.size() - done, 1u << 30));
        const size_t before = stream.avail_out;
        result = inflate(&stream, Z_NO_FLUSH);
        done += before - stream.avail_out;
        if (result == Z_STREAM_END) {
            // Another member may follow; anything else after the last one is left alone.
            if (stream.avail_in < 2 || !isGzip(stream.next_in, stream.avail_in) ||
                inflateReset(&stream) != Z_OK) {
                break;
            }
        } else if (result != Z_OK) {
            break;
        }
    }
    const std::string why = stream.msg ? stream.msg : "";
    inflateEnd(&stream);
    if (done > maxBytes) {
        error = "the gzip file unpacks to more than " + std::to_string(maxBytes >> 20) + " MiB";
        return false;
    }
    out.resize(done);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) {
        cut = true; // the packed data stops before its end
    } else if (result != Z_STREAM_END) {
        error = "the gzip file is damaged" + (why.empty() ? "" : " (" + why + ")");
        return false;
    }
    return true;
}

} // namespace pc
