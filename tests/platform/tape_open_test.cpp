// Opening a tape input: what each file is taken for, and the refusals, each with its reason.
#include "platform/deck/deck.h"
#include "platform/deck/files.h"
#include "platform/deck/image_cut.h"
#include "support/tape_signals.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void putLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
    }
}

// A 1 KiB 8-bit mono WAV of silence.
std::vector<uint8_t> smallWav(uint32_t rate = 8000) {
    std::vector<uint8_t> wav(1024, 0x80);
    std::memcpy(wav.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
    putLe32(wav, 4, uint32_t(wav.size() - 8));
    putLe32(wav, 16, 16);
    const uint8_t format[] = {1, 0, 1, 0};
    std::memcpy(wav.data() + 20, format, sizeof format);
    putLe32(wav, 24, rate);
    putLe32(wav, 28, rate);
    const uint8_t layout[] = {1, 0, 8, 0};
    std::memcpy(wav.data() + 32, layout, sizeof layout);
    std::memcpy(wav.data() + 36, "data", 4);
    putLe32(wav, 40, uint32_t(wav.size() - 44));
    return wav;
}

std::vector<uint8_t> withHead(std::string head, size_t size = 512) {
    std::vector<uint8_t> bytes(size, 0x55);
    std::memcpy(bytes.data(), head.data(), head.size());
    return bytes;
}

// A file that starts as an audio file and that libsndfile refuses is refused with libsndfile's
// reason, under any name: no other reader gets it (one walked a damaged WAV for hours, another
// aborted on a sample rate of 0).
TEST(TapeOpen, ADamagedAudioFileIsRefusedWithLibsndfilesReason) {
    test::TempDir dir;
    auto endless = smallWav();
    putLe32(endless, 4, 0xF0000000u); // RIFF size
    putLe32(endless, 16, 131088);     // fmt chunk size
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"endless.wav", endless},
        {"endless.tap", endless},
        {"endless", endless},
        {"rate0.wav", smallWav(0)},
        {"rate0.tzx", smallWav(0)},
        {"cut.wav", std::vector<uint8_t>(endless.begin(), endless.begin() + 20)},
        {"form.aiff", withHead(std::string("FORM\0\0\x01\xf8"
                                           "AIFFCOMM\xff\xff\xff\xff",
                                           20))},
        {"junk.flac", withHead("fLaC\x7f\xff\xff\xff")},
        {"junk.rf64", withHead("RF64\xff\xff\xff\xffWAVEds64")},
        {"junk.au", withHead(".snd\xff\xff\xff\xff")},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir.file(c.name), c.bytes);
        std::string error;
        EXPECT_FALSE(pc::openTapeInput(dir.file(c.name), error));
        EXPECT_EQ(error.rfind("tape input " + dir.file(c.name) +
                                  ": a damaged audio file: "
                                  "libsndfile cannot read it (",
                              0),
                  0u)
            << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // Named as audio but holding something else: neither reader takes it.
    test::writeFile(dir.file("notes.wav"), withHead("hello"));
    std::string error;
    EXPECT_FALSE(pc::openTapeInput(dir.file("notes.wav"), error));
    EXPECT_NE(error.find("not an audio file or a tape image"), std::string::npos) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Any damage to a WAV header ends in a source or a refusal, at once.
TEST(TapeOpen, EveryMutatedWavHeaderOpensOrIsRefused) {
    test::TempDir dir;
    std::mt19937 random(16);
    const auto good = smallWav();
    std::string path = dir.file("mutated.wav");
    for (int round = 0; round < 400; ++round) {
        auto wav = good;
        for (int n = 1 + int(random() % 4); n > 0; --n) {
            size_t at = random() % 44;
            wav[at] =
                random() % 2 ? uint8_t(random()) : uint8_t(wav[at] ^ (0x80u >> (random() % 8)));
        }
        test::writeFile(path, wav);
        std::string error;
        auto source = pc::openTapeInput(path, error);
        if (source) {
            test::collectEdges(*source);
        } else {
            EXPECT_EQ(error.rfind("tape input ", 0), 0u) << error;
        }
    }
}

// A FIFO or a device is refused for what it is, and never opened: a FIFO with no writer would
// block the start-up, /dev/zero never ends.
TEST(TapeOpen, AFileThatIsNotARegularFileIsRefusedForWhatItIs) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo.wav").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.tzx").c_str()), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = dir.file("socket.tap");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {dir.file("fifo.wav"), "is not a regular file (a FIFO)"},
        {dir.file("fifo.wav#2"), "is not a regular file (a FIFO)"},
        {"/dev/zero", "is not a regular file (a character device)"},
        {"/dev/null", "is not a regular file (a character device)"},
        {dir.file("zero.tzx"), "is not a regular file (a character device)"},
        {socketPath, "is not a regular file (a socket)"},
        {dir.path(), "is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(pc::openTapeInput(c.path, error));
        std::string name = c.path.substr(0, c.path.rfind("#2"));
        EXPECT_EQ(error, "tape input " + name + ": " + c.why);
    }
    ::close(sock);
}

std::vector<uint64_t> imageEdges(const std::vector<uint8_t>& image, const std::string& name) {
    std::string error;
    auto source = pc::openImageTapeSource(image.data(), image.size(), name, error);
    EXPECT_TRUE(source) << error;
    return source ? test::collectEdges(*source) : std::vector<uint64_t>{};
}

std::vector<uint8_t> head(const std::vector<uint8_t>& bytes, size_t length) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(length));
}

// A TAP or TZX file cut short plays its whole blocks, exactly as the image of those blocks
// would, and says where it ends; cut inside its first block it has nothing to keep.
TEST(TapeOpen, AnImageCutShortKeepsTheBlocksBeforeTheCut) {
    test::TempDir dir;
    const std::vector<std::vector<uint8_t>> blocks = {
        test::headerBlock("first", 40), test::spectrumBlock(0xFF, std::vector<uint8_t>(40, 0x5A)),
        test::headerBlock("second", 40)};
    for (auto format : {test::ImageFormat::TAP, test::ImageFormat::TZX}) {
        bool tap = format == test::ImageFormat::TAP;
        const char* name = tap ? "cut.tap" : "cut.tzx";
        auto image = test::makeTapeImage(blocks, format);
        auto two = test::makeTapeImage({blocks[0], blocks[1]}, format);
        auto expected = imageEdges(two, name);
        // In the third block's length field (or its TZX pause), after it, in its data, one
        // byte short.
        for (size_t cutAt :
             {two.size() + 1, two.size() + (tap ? 2 : 5), two.size() + 10, image.size() - 1}) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cutAt));
            test::writeFile(dir.file(name), head(image, cutAt));
            std::string error, notice;
            auto source = pc::openTapeInput(dir.file(name), error, &notice);
            ASSERT_TRUE(source) << error;
            EXPECT_EQ(test::collectEdges(*source), expected);
            EXPECT_EQ(notice, "tape input " + dir.file(name) +
                                  ": the tape image is cut short at byte " + std::to_string(cutAt) +
                                  ", inside block 3: the 2 blocks before it are kept");
        }
        // The whole image says nothing; one cut inside its first block is refused as before.
        test::writeFile(dir.file(name), image);
        std::string error, notice = "stale";
        EXPECT_TRUE(pc::openTapeInput(dir.file(name), error, &notice)) << error;
        EXPECT_EQ(notice, "");
        auto one = test::makeTapeImage({blocks[0]}, format);
        test::writeFile(dir.file(name), head(one, one.size() - 3));
        EXPECT_FALSE(pc::openTapeInput(dir.file(name), error, &notice));
        EXPECT_NE(error.find("not enough data in buffer"), std::string::npos) << error;
    }
}

// A PZX file cut short the same: its blocks are a tag and a 32-bit length.
TEST(TapeOpen, APzxCutShortKeepsTheBlocksBeforeTheCut) {
    auto block = [](const char* tag, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> bytes(tag, tag + 4);
        bytes.resize(8);
        putLe32(bytes, 4, uint32_t(body.size()));
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    };
    std::vector<uint8_t> pulses;
    for (int i = 0; i < 200; ++i) {
        pulses.push_back(uint8_t(100 + i % 7));
        pulses.push_back(0x08);
    }
    std::vector<uint8_t> image = block("PZXT", {1, 0});
    for (const auto& b : {block("PULS", pulses), block("PAUS", {0xAC, 0x0D, 0, 0})}) {
        image.insert(image.end(), b.begin(), b.end());
    }
    auto two = image;
    auto last = block("PULS", pulses);
    image.insert(image.end(), last.begin(), last.end());
    auto expected = imageEdges(two, "x.pzx");
    ASSERT_FALSE(expected.empty());
    for (size_t cutAt : {two.size() + 3, two.size() + 8, image.size() - 1}) {
        SCOPED_TRACE(cutAt);
        std::string error, notice;
        auto source = pc::openImageTapeSource(image.data(), cutAt, "x.pzx", error, &notice);
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(test::collectEdges(*source), expected);
        EXPECT_EQ(notice, "the tape image is cut short at byte " + std::to_string(cutAt) +
                              ", inside block 3: the 2 blocks before it are kept");
    }
}

// Every kind of TZX block is walked by its documented length, as libspectrum reads it: an image
// with one before a block that is cut short keeps it.
TEST(TapeOpen, ATzxCutShortIsWalkedThroughEveryKindOfBlock) {
    auto standard = [](const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> block = {0x10, 0xE8, 0x03, uint8_t(bytes.size()),
                                      uint8_t(bytes.size() >> 8)};
        block.insert(block.end(), bytes.begin(), bytes.end());
        return block;
    };
    const std::vector<uint8_t> data = test::spectrumBlock(0xFF, {1, 2, 3, 4});
    const struct {
        const char* what;
        std::vector<uint8_t> block;
    } kinds[] = {
        {"turbo", {0x11, 0x78, 0x08, 0x9B, 0x02, 0xDF, 0x02, 0x57, 0x03, 0xAE, 0x06,
                   0x10, 0x00, 0x08, 0xE8, 0x03, 0x03, 0x00, 0x00, 0xFF, 0x12, 0xED}},
        {"pure tone", {0x12, 0x78, 0x08, 0x10, 0x00}},
        {"pulse sequence", {0x13, 0x02, 0x9B, 0x02, 0xDF, 0x02}},
        {"pure data",
         {0x14, 0x57, 0x03, 0xAE, 0x06, 0x08, 0xE8, 0x03, 0x02, 0x00, 0x00, 0xFF, 0x00}},
        {"direct recording", {0x15, 0x4F, 0x00, 0xE8, 0x03, 0x08, 0x02, 0x00, 0x00, 0xF0, 0x0F}},
        {"pause", {0x20, 0xE8, 0x03}},
        {"group", {0x21, 0x03, 'a', 'b', 'c', 0x22}},
        {"loop", {0x24, 0x02, 0x00, 0x20, 0x0A, 0x00, 0x25}},
        {"stop if 48K", {0x2A, 0x00, 0x00, 0x00, 0x00}},
        {"signal level", {0x2B, 0x01, 0x00, 0x00, 0x00, 0x01}},
        {"text", {0x30, 0x04, 't', 'e', 'x', 't'}},
        {"message", {0x31, 0x05, 0x02, 'h', 'i'}},
        {"archive info", {0x32, 0x06, 0x00, 0x01, 0x00, 0x03, 'a', 'b', 'c'}},
        {"hardware", {0x33, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01}},
        {"custom", {0x35, 'P', 'O', 'K', 'E', 'S',  ' ',  ' ',  ' ',  ' ', ' ', ' ',
                    ' ',  ' ', ' ', ' ', ' ', 0x03, 0x00, 0x00, 0x00, 1,   2,   3}},
        {"glue", {0x5A, 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 0x01, 0x14}},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        std::vector<uint8_t> image = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 0x01, 0x14};
        auto first = standard(test::headerBlock("first", 4));
        image.insert(image.end(), first.begin(), first.end());
        image.insert(image.end(), kind.block.begin(), kind.block.end());
        size_t whole = image.size();
        auto last = standard(data);
        image.insert(image.end(), last.begin(), last.end());
        std::string error, notice;
        ASSERT_TRUE(pc::openImageTapeSource(image.data(), image.size(), "x.tzx", error, &notice))
            << error;
        ASSERT_EQ(notice, "");
        pc::ImageCut cut;
        ASSERT_TRUE(pc::findTzxCut(image.data(), image.size() - 2, cut));
        EXPECT_EQ(cut.keptBytes, whole);
        image.resize(image.size() - 2);
        EXPECT_TRUE(pc::openImageTapeSource(image.data(), image.size(), "x.tzx", error, &notice))
            << error;
        EXPECT_NE(notice.find("before it are kept"), std::string::npos) << notice;
    }
}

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
