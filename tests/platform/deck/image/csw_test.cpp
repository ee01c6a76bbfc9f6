// CSW recordings cut short keep their whole pulses, also when compressed; damaged compressed data
// and more than a tape could hold are refused.
#include "platform/deck/image/csw.h"
#include "platform/deck/open.h"
#include "platform/deck/source/image_source.h"
#include "support/tape_signals.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using test::head;
using test::imageEdges;
using test::putLe32;

std::vector<uint8_t> cswFile(const std::vector<uint8_t>& pulses, bool compress) {
    std::vector<uint8_t> file(0x34, 0);
    std::memcpy(file.data(), "Compressed Square Wave\x1a\x02\x00", 25);
    putLe32(file, 0x19, 44100);
    file[0x21] = compress ? 2 : 1;
    std::vector<uint8_t> body = pulses;
    if (compress) {
        uLongf size = compressBound(uLong(pulses.size()));
        body.resize(size);
        EXPECT_EQ(compress2(body.data(), &size, pulses.data(), uLong(pulses.size()), 9), Z_OK);
        body.resize(size);
    }
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// A CSW recording cut short plays its whole pulses, also when it is compressed; damaged
// compressed data is refused, and so is more unpacked data than a tape could hold.
TEST(TapeOpen, ACswRecordingCutShortKeepsItsWholePulses) {
    std::mt19937 random(8);
    std::vector<uint8_t> pulses;
    for (int i = 0; i < 20000; ++i) {
        pulses.push_back(uint8_t(8 + random() % 40));
        if (i % 5000 == 4999) { // a long pulse: 0 and a 32-bit count
            const uint8_t longPulse[] = {0, 0x10, 0x27, 0, 0};
            pulses.insert(pulses.end(), longPulse, longPulse + 5);
        }
    }
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "Z-RLE" : "RLE");
        auto file = cswFile(pulses, compress);
        auto all = imageEdges(file, "x.csw");
        ASSERT_GT(all.size(), 20000u);
        // RLE: inside the second long pulse's count; Z-RLE: half-way through the stream.
        size_t cutAt = compress ? 0x34 + (file.size() - 0x34) / 2 : 0x34 + 10000 + 5 + 3;
        auto cutFile = head(file, cutAt);
        std::string error, notice;
        auto source =
            pc::openImageTapeSource(cutFile.data(), cutFile.size(), "x.csw", error, &notice);
        ASSERT_TRUE(source) << error;
        auto edges = test::collectEdges(*source);
        ASSERT_GT(edges.size(), compress ? 1000u : 9000u);
        ASSERT_LT(edges.size(), all.size());
        EXPECT_TRUE(std::equal(edges.begin(), edges.end(), all.begin()));
        EXPECT_EQ(notice.rfind("the CSW recording is cut short at byte " + std::to_string(cutAt) +
                                   ": the ",
                               0),
                  0u)
            << notice;
        if (!compress) {
            EXPECT_NE(notice.find(": the 10001 whole pulses"), std::string::npos) << notice;
        }
    }
    auto damaged = cswFile(pulses, true);
    for (size_t i = 0x40; i < 0x60; ++i) {
        damaged[i] ^= 0x55;
    }
    std::string error;
    EXPECT_FALSE(pc::openImageTapeSource(damaged.data(), damaged.size(), "x.csw", error));
    EXPECT_NE(error.find("compressed pulses are damaged"), std::string::npos) << error;
    auto big = cswFile(pulses, true);
    pc::CswImage csw;
    EXPECT_TRUE(pc::prepareCsw(big.data(), big.size(), pulses.size(), csw, error)) << error;
    EXPECT_FALSE(pc::prepareCsw(big.data(), big.size(), pulses.size() - 1, csw, error));
    EXPECT_NE(error.find("unpack to more than"), std::string::npos) << error;
}

} // namespace
