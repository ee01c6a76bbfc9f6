// Opening a tape input: what each file is taken for, and the refusals, each with its reason.
#include "platform/deck/deck.h"
#include "platform/deck/open.h"
#include "platform/deck/source/image_source.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using test::head;
using test::imageEdges;
using test::putLe32;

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

TEST(TapeFiles, RefusesWhatItCannotPlayWithOneClearLine) {
    test::TempDir dir;
    auto image = test::makeTapeImage({test::headerBlock("x", 3)}, test::ImageFormat::TZX);
    test::writeFile(dir.file("empty.tap"), {});
    test::writeFile(
        dir.file("half.tzx"),
        std::vector<uint8_t>(image.begin(), image.begin() + ptrdiff_t(image.size() / 2)));
    test::writeFile(dir.file("noblocks.tzx"), {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1a, 1, 20});
    test::writeFile(dir.file("corrupt.tzx"),
                    {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1a, 1, 20, 0x99, 1, 2, 3, 4});
    test::writeFile(dir.file("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
    test::writeFile(dir.file("bad.wav"), {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
    test::writeFile(dir.file("good.tzx"), image);
    test::writeFile(dir.file("short.csw"),
                    {'C', 'o', 'm', 'p', 'r', 'e', 's', 's',  'e', 'd', ' ',  'S',  'q', 'u', 'a',
                     'r', 'e', ' ', 'W', 'a', 'v', 'e', 0x1a, 2,   0,   0x44, 0xac, 0,   0});
    test::writeFile(dir.file("packed.tzx"), {'B', 'Z', 'h', '9', 1, 2, 3});
    test::Degradation stereo;
    stereo.channels = 2;
    test::renderEdgesToAudio(dir.file("stereo.wav"), {100, 1000}, stereo);
    const char* inputs[] = {"missing.wav", "",          "empty.tap", "half.tzx",     "noblocks.tzx",
                            "corrupt.tzx", "notes.txt", "bad.wav",   "stereo.wav#3", "stereo.wav#0",
                            "good.tzx#1"};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    for (const char* name : inputs) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(pc::openTapeInput(dir.file(name), error));
        EXPECT_NE(error.find("tape input"), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    const char* outputs[] = {"no/such/dir/out.wav", "out.mp3", "out", "out.csw#44100",
                             "out.wav#1000"};
    for (const char* name : outputs) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(pc::openTapeOutput(dir.file(name), error));
        EXPECT_NE(error.find("tape output"), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // No sound server to reach: a clear refusal, for the input and the output alike.
    setenv("PULSE_SERVER", "unix:/nonexistent/korvin-test", 1);
    std::string error;
    EXPECT_FALSE(pc::openTapeInput("audio:", error));
    EXPECT_NE(error.find("tape input audio: "), std::string::npos) << error;
    EXPECT_FALSE(pc::openTapeOutput("audio:", error));
    EXPECT_NE(error.find("tape output audio: "), std::string::npos) << error;
    unsetenv("PULSE_SERVER");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // libspectrum printed nothing
}

} // namespace
