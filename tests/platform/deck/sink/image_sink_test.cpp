// The tape image output on its own: level changes in, an image out, with the limits of the
// formats and of the disk.
#include "platform/deck/open.h"
#include "platform/deck/sink/image_sink.h"
#include "platform/pc/clock.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>
#include <libspectrum.h>

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>

namespace {

// The writer's normal-speed halves as they come out (value plus the polls' overhead).
constexpr uint64_t PILOT = 715 + 36, SYNC = 203 + 38, ZERO = 298 + 35, ONE = 597 + 36;

// Feeds a block's level changes, the writer's way, from tick `at`; returns the tick after it.
uint64_t feedBlock(pc::TapeSink& sink, const std::vector<uint8_t>& bytes, uint64_t at) {
    bool level = false;
    auto edge = [&](uint64_t run) {
        sink.setLevel(at, level);
        level = !level;
        at += run;
    };
    for (int i = 0; i < 3221; ++i) {
        edge(PILOT);
    }
    edge(SYNC);
    edge(SYNC);
    for (uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            uint64_t half = (byte >> bit) & 1 ? ONE : ZERO;
            edge(half);
            edge(half);
        }
    }
    sink.setLevel(at, level);
    return at + 6 * 730;
}

std::vector<std::pair<int, size_t>> listing(const std::string& path) {
    std::vector<uint8_t> file = test::readFile(path);
    std::vector<std::pair<int, size_t>> blocks;
    libspectrum_tape* tape = libspectrum_tape_alloc();
    EXPECT_EQ(
        libspectrum_tape_read(tape, file.data(), file.size(), LIBSPECTRUM_ID_UNKNOWN, path.c_str()),
        LIBSPECTRUM_ERROR_NONE);
    libspectrum_tape_iterator it;
    for (auto* b = libspectrum_tape_iterator_init(&it, tape); b;
         b = libspectrum_tape_iterator_next(&it)) {
        blocks.emplace_back(libspectrum_tape_block_type(b), libspectrum_tape_block_data_length(b));
    }
    libspectrum_tape_free(tape);
    return blocks;
}

TEST(TapeImageSink, ABlockTooLongForAStandardBlockIsATurboOneAndIsLeftOutOfATap) {
    test::TempDir dir;
    const std::vector<uint8_t> big(70000, 0x5A), small = {0xFF, 0x01, 0xFE};
    for (pc::ImageKind kind : {pc::ImageKind::TZX, pc::ImageKind::TAP}) {
        std::string path = dir.file(kind == pc::ImageKind::TAP ? "big.tap" : "big.tzx");
        std::string error;
        auto sink = pc::openImageTapeSink(path, kind, error);
        ASSERT_TRUE(sink) << error;
        uint64_t at = feedBlock(*sink, big, 1000);
        at = feedBlock(*sink, small, at + 2 * pc::PIT_HZ);
        sink->finish(at);
        auto blocks = listing(path);
        if (kind == pc::ImageKind::TZX) {
            ASSERT_EQ(blocks.size(), 2u);
            EXPECT_EQ(blocks[0], std::make_pair(int(LIBSPECTRUM_TAPE_BLOCK_TURBO), big.size()));
            EXPECT_EQ(blocks[1], std::make_pair(int(LIBSPECTRUM_TAPE_BLOCK_ROM), small.size()));
            EXPECT_EQ(sink->note(), "");
        } else {
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_EQ(blocks[0].second, small.size());
            EXPECT_EQ(sink->note(), "tape output " + path +
                                        ": 1 block longer than a TAP file can hold (65,535 "
                                        "bytes) left out");
        }
        EXPECT_FALSE(sink->failed());
    }
}

TEST(TapeImageSink, TheImageIsOnDiskAsSoonAsABlockIsFollowedByAnother) {
    // After a signal the program completes the file; until then each block is written as soon
    // as the next level change shows where it ended.
    test::TempDir dir;
    std::string path = dir.file("out.tzx");
    std::string error;
    auto sink = pc::openImageTapeSink(path, pc::ImageKind::TZX, error);
    ASSERT_TRUE(sink) << error;
    EXPECT_TRUE(listing(path).empty()) << "an empty image from the start";
    uint64_t at = feedBlock(*sink, {0xFF, 0xAA, 0x55}, 0);
    sink->setLevel(at + pc::PIT_HZ, false);
    EXPECT_EQ(listing(path).size(), 1u);
}

TEST(TapeImageSink, ABlockIsOnDiskWhenTheTapeCommandAsksAfterIt) {
    // F4 asks after each block whether the output holds it: before the pause that ends it.
    test::TempDir dir;
    for (auto kind : {pc::ImageKind::TZX, pc::ImageKind::TAP}) {
        std::string path = dir.file(kind == pc::ImageKind::TZX ? "out.tzx" : "out.tap");
        std::string error;
        auto sink = pc::openImageTapeSink(path, kind, error);
        ASSERT_TRUE(sink) << error;
        uint64_t at = feedBlock(*sink, {0xFF, 0xAA, 0x55}, 0);
        sink->sync(at);
        EXPECT_EQ(sink->failure(), 0);
        auto blocks = listing(path);
        ASSERT_EQ(blocks.size(), 1u) << path;
        EXPECT_EQ(blocks[0].second, 3u);
        // The pause that follows still ends the block as before.
        uint64_t next = feedBlock(*sink, {0xFF, 0x01, 0xFE}, at + pc::PIT_HZ);
        sink->sync(next);
        EXPECT_EQ(listing(path).size(), 2u);
    }
}

TEST(TapeImageSink, LevelChangesThatAreNoBlockComeBackAtTheirTimes) {
    // Random stretches of pulses up to what ends a block, with silences between that fit a pulse
    // (exact) or only a pause (whole milliseconds).
    test::TempDir dir;
    std::mt19937 random(7);
    for (bool longSilences : {false, true}) {
        SCOPED_TRACE(longSilences);
        std::string path = dir.file(longSilences ? "long.tzx" : "short.tzx");
        std::string error;
        auto sink = pc::openImageTapeSink(path, pc::ImageKind::TZX, error);
        ASSERT_TRUE(sink) << error;
        std::vector<uint64_t> sent;
        std::vector<size_t> stretchStarts;
        uint64_t at = 5000;
        bool level = false;
        for (int stretch = 0; stretch < 40; ++stretch) {
            stretchStarts.push_back(sent.size());
            size_t runs = 1 + random() % 600;
            for (size_t i = 0; i <= runs; ++i) {
                sink->setLevel(at, level);
                sent.push_back(at);
                level = !level;
                // The first run stays clear of a pilot, so that no stretch is a block.
                at += i == 0 ? 1 + random() % 99 : 1 + random() % 2144;
            }
            at += longSilences
                      ? pc::PIT_HZ / 50 + random() % (3 * pc::PIT_HZ)
                      : 2145 + random() % 18000; // with the last run, below 65,536 T-states
        }
        sink->finish(at);
        EXPECT_NE(sink->note().find(" pulses that were not part of a block kept as exact"),
                  std::string::npos);
        auto source = pc::openTapeInput(path, error);
        ASSERT_TRUE(source) << error;
        std::vector<uint64_t> played = test::collectEdges(*source);
        played.insert(played.begin(), 0); // the first change starts the image: not an edge
        ASSERT_EQ(played.size(), sent.size());
        for (size_t s = 0; s < stretchStarts.size(); ++s) {
            size_t first = stretchStarts[s];
            size_t end = s + 1 < stretchStarts.size() ? stretchStarts[s + 1] : sent.size();
            // Within a stretch every change is at its time to a tick; a short silence keeps the
            // next stretch's place too, a long one to a millisecond.
            uint64_t sentBase = longSilences ? sent[first] : sent[0];
            uint64_t playedBase = longSilences ? played[first] : played[0];
            for (size_t i = first + (longSilences ? 1 : 0); i < end; ++i) {
                int64_t want = int64_t(sent[i] - sentBase);
                int64_t got = int64_t(played[i] - playedBase);
                ASSERT_LE(std::abs(want - got), 1)
                    << "stretch " << s << ", change " << i << " of " << first << ".." << end
                    << " run " << sent[i] - sent[i - 1] << " played " << played[i] - played[i - 1]
                    << " before " << sent[i - 1] - sent[i - 2] << " / "
                    << played[i - 1] - played[i - 2];
            }
            if (longSilences && s > 0) {
                int64_t want = int64_t(sent[first] - sent[first - 1]);
                int64_t got = int64_t(played[first] - played[first - 1]);
                ASSERT_LE(std::abs(want - got), int64_t(pc::PIT_HZ / 2000 + 1)) << "stretch " << s;
            }
        }
    }
}

// Bytes this process has handed to write calls so far (the kernel's count).
uint64_t bytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") {
            return value;
        }
    }
    return 0;
}

TEST(TapeImageSink, EachBlockIsWrittenAFewTimesWhateverTheImagesLength) {
    // F4 asks after every block whether it is in the file: 19,000 tiny blocks took a minute and
    // 2.9 GB of writes for a file of 150 KB, the whole image written again twice a block.
    if (bytesWritten() == 0) {
        GTEST_SKIP() << "no /proc/self/io";
    }
    test::TempDir dir;
    for (auto kind : {pc::ImageKind::TZX, pc::ImageKind::TAP}) {
        std::string path = dir.file(kind == pc::ImageKind::TZX ? "many.tzx" : "many.tap");
        std::string error;
        auto sink = pc::openImageTapeSink(path, kind, error);
        ASSERT_TRUE(sink) << error;
        const uint64_t before = bytesWritten();
        uint64_t at = 0;
        for (int i = 0; i < 300; ++i) {
            at = feedBlock(*sink, {0xFF, uint8_t(i), uint8_t(0xFF ^ i)}, at);
            sink->sync(at);
            at += pc::PIT_HZ / 10;
        }
        sink->finish(at);
        const uint64_t size = test::readFile(path).size();
        EXPECT_EQ(listing(path).size(), 300u);
        EXPECT_LT(bytesWritten() - before, 6 * size) << path << ": " << size << " bytes";
    }
}

TEST(TapeImageSink, AFullDiskLeavesTheBlocksBeforeItWholeAndNamesTheFailure) {
    // The file ended inside a block, and other programs refused it whole.
    test::TempDir dir;
    for (auto kind : {pc::ImageKind::TZX, pc::ImageKind::TAP}) {
        const bool tap = kind == pc::ImageKind::TAP;
        std::string path = dir.file(tap ? "full.tap" : "full.tzx");
        std::string error;
        auto sink = pc::openImageTapeSink(path, kind, error);
        ASSERT_TRUE(sink) << error;
        std::vector<uint8_t> big(600, 0x5A);
        big[0] = 0xFF;
        {
            // Room for the header, two small blocks and part of the big one.
            test::FileSizeLimit full(tap ? 300 : 320);
            uint64_t at = 0;
            for (int i = 0; i < 2; ++i) {
                at = feedBlock(*sink, {0xFF, 0x01, 0xFE}, at);
                sink->sync(at);
                EXPECT_EQ(sink->failure(), 0);
                at += pc::PIT_HZ;
            }
            at = feedBlock(*sink, big, at);
            sink->sync(at);
            EXPECT_EQ(sink->failure(), EFBIG) << "the block that did not fit fails";
            sink->finish(at + pc::PIT_HZ);
        }
        EXPECT_EQ(sink->failure(), EFBIG);
        EXPECT_NE(sink->note().find("cannot be written in full (File too large)"), std::string::npos)
            << sink->note();
        auto blocks = listing(path); // libspectrum reads it whole
        ASSERT_EQ(blocks.size(), 2u) << path;
        EXPECT_EQ(blocks[1].second, 3u);
    }
}

TEST(TapeImageSink, AFullDiskIsReported) {
    std::ifstream probe("/dev/full");
    if (!probe) {
        GTEST_SKIP() << "no /dev/full";
    }
    // A TAP said "Invalid argument" (from cutting the device's length) where a TZX said the
    // disk was full.
    test::TempDir dir;
    for (auto kind : {pc::ImageKind::TZX, pc::ImageKind::TAP}) {
        const std::string path = dir.file(kind == pc::ImageKind::TZX ? "out.tzx" : "out.tap");
        ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
        std::string error;
        auto sink = pc::openImageTapeSink(path, kind, error);
        ASSERT_TRUE(sink) << error;
        uint64_t at = feedBlock(*sink, {0xFF, 0x00, 0xFF}, 0);
        sink->sync(at);
        EXPECT_EQ(sink->failure(), ENOSPC) << path << ": as the block ends, not only at exit";
        sink->finish(at);
        EXPECT_TRUE(sink->failed());
        EXPECT_EQ(sink->note().rfind("tape output " + path +
                                         ": cannot be written in full (No space left on device)",
                                     0),
                  0u)
            << sink->note();
    }
}

} // namespace
