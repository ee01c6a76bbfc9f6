// Whole signals: the writer's own recordings read back through audio files at both speeds and
// common sample rates, and standard ROM-timed tapes read as images and as degraded recordings.
#include "tape_fixture.h"

#include "catalogue/arena.h"
#include "platform/deck/deck.h"
#include "platform/deck/open.h"
#include "platform/deck/source/image_source.h"
#include "platform/pc/memory.h"
#include "support/tape_signals.h"
#include "tape/reader.h"
#include "tape/writer.h"

#include <random>
#include <string>

namespace tapetest {
namespace {

// Written and loaded records share one arena, and putRecords and readBlocks step through it in the
// same way, by the length field of each record.
class SignalTest : public TapeTest {
  protected:
    void SetUp() override {
        TapeTest::SetUp();
        // From 0x1000 to 0x9000. The fixture's own 0x800 paragraphs would not hold the 49152-byte
        // block, which takes 3074; the ten blocks of the round trip take 3558 and lie here twice,
        // written and read.
        setArena(0x8000);
    }
    // Records for the blocks from `at` on; returns where they end.
    uint16_t putRecords(uint16_t at, const std::vector<std::vector<uint8_t>>& blocks) {
        for (const auto& block : blocks) {
            putRecord(at, block);
            // The length field counts the control paragraph too, so it is the whole step to the
            // next record: 16 bytes give 3 paragraphs, and a record at 0x1000 is followed by one
            // at 0x1003.
            at = uint16_t(at + pc::peekWord(at, RECORD_PARAGRAPHS));
        }
        return at;
    }
    // Reads `count` blocks into records from `at` on, as loading does; a failed read ends it.
    std::vector<std::vector<uint8_t>> readBlocks(size_t count, uint16_t at) {
        std::vector<std::vector<uint8_t>> blocks;
        // play only notes a source that failed to open and goes on, so it is caught here, before a
        // read.
        if (!pc::tapeSource()) {
            ADD_FAILURE() << "no tape input";
            return blocks;
        }
        while (blocks.size() < count) {
            // The reader builds its record where currentRecord points, so this has to be set anew
            // before each read.
            currentRecord = at;
            uint16_t result = readTapeBlock(TAPE_MODE_LOAD);
            if (result != TAPE_OK) {
                // Without a good record there is no length to step over, so the list ends here,
                // shorter than count, and the caller's comparison fails as well.
                ADD_FAILURE() << "block " << blocks.size() << ": result " << result;
                break;
            }
            EXPECT_EQ(pc::peekByte(at, RECORD_MARK), MARKED);
            blocks.push_back(recordBlock(at));
            at = uint16_t(at + pc::peekWord(at, RECORD_PARAGRAPHS));
        }
        return blocks;
    }
    static void play(std::unique_ptr<pc::TapeSource> source, const std::string& error = "") {
        EXPECT_TRUE(source) << error;
        pc::setTapeSource(std::move(source));
    }
};

// The length counts the flag and the check byte. Length 2 with flag 0xFF gives FF FF; length 1 has
// no room for a flag and gives the single check byte 00.
std::vector<uint8_t> randomBlock(size_t length, uint8_t flag, std::mt19937& random) {
    std::vector<uint8_t> bytes;
    if (length > 1) {
        bytes.push_back(flag);
        while (bytes.size() < length - 1) {
            bytes.push_back(uint8_t(random()));
        }
    }
    return withCheck(bytes);
}

struct RoundTrip {
    uint32_t rate;
    uint8_t turbo;
};

class RoundTripTest : public SignalTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, EveryBlockComesBackExactly) {
    const RoundTrip& param = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // Port by port under the sanitizers a rate takes half a minute to a minute of a busy core:
    // one rate at both speeds goes through every path there, and the other builds read them all.
    if (param.rate != 44100) {
        GTEST_SKIP() << "one rate under the sanitizers";
    }
#endif
    // Each parameter has its own repeatable bytes: 22050 at turbo speed seeds with 22305.
    std::mt19937 random(param.rate + param.turbo);
    std::vector<std::vector<uint8_t>> blocks;
    // Lengths on both sides of a paragraph: 15 bytes are all tail, 16 fill one paragraph and leave
    // a tail of 0, 17 spill one byte into the next.
    for (size_t length : {1, 2, 15, 16, 17, 19, 255, 256, 6912, 49152}) {
        blocks.push_back(randomBlock(length, 0xFF, random));
    }
    // Takes the place of the random 19-byte block: 18 bytes and the check byte, so the lengths
    // stay as listed above.
    blocks[5] = withCheck({0x00, 0x00, 'r', 'o', 'u', 'n', 'd', ' ', 't', 'r', 'i', 'p', 0x10, 0x00,
                           0x0A, 0x00, 0x10, 0x00}); // a program header: the long lead-in
    // The first paragraph past the records to write: it ends the writing loop and starts the area
    // read into, so the loads do not overwrite what was written.
    const uint16_t readArea = putRecords(ARENA_START, blocks);

    test::TempDir dir;
    const std::string path = dir.file("written.wav");
    std::string error;
    auto sink = pc::openTapeOutput(path + "#" + std::to_string(param.rate), error);
    ASSERT_TRUE(sink) << error;
    pc::setTapeSink(std::move(sink));
    turboMode = param.turbo;
    // The step counts on the writer leaving currentRecord and the length field unchanged.
    for (currentRecord = ARENA_START; currentRecord < readArea;
         currentRecord = uint16_t(currentRecord + pc::peekWord(currentRecord, RECORD_PARAGRAPHS))) {
        ASSERT_EQ(writeTapeBlock(), TAPE_OK);
    }
    // The output is finished while its sink is still installed, and the sink is dropped before the
    // same file is opened for input.
    pc::finishTapeOutput();
    pc::setTapeSink(nullptr);

    auto input = pc::openTapeInput(path, error);
    play(std::move(input), error);
    std::vector<std::vector<uint8_t>> read = readBlocks(blocks.size(), readArea);
    ASSERT_EQ(read.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(read[i], blocks[i]) << "block " << i << " of " << blocks[i].size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndSpeeds, RoundTripTest,
                         ::testing::Values(RoundTrip{22050, 0x00}, RoundTrip{22050, 0xFF},
                                           RoundTrip{44100, 0x00}, RoundTrip{44100, 0xFF},
                                           RoundTrip{48000, 0x00}, RoundTrip{48000, 0xFF},
                                           RoundTrip{96000, 0x00}, RoundTrip{96000, 0xFF}),
                         [](const ::testing::TestParamInfo<RoundTrip>& trip) {
                             return std::to_string(trip.param.rate) +
                                    (trip.param.turbo ? "Turbo" : "Normal");
                         });

// A standard tape: a program and its code, as the ZX Spectrum's ROM saves them.
std::vector<std::vector<uint8_t>> romBlocks() {
    std::mt19937 random(3);
    std::vector<std::vector<uint8_t>> blocks;
    // The length word after the ten characters of the name, 0x40 0x00 with the low byte first, is
    // 64: the next block has 66 bytes with its flag and check.
    blocks.push_back(withCheck({0x00, 0x00, 'l', 'o', 'a', 'd', 'e', 'r', ' ', ' ', ' ', ' ', 0x40,
                                0x00, 0x0A, 0x00, 0x40, 0x00}));
    blocks.push_back(randomBlock(66, 0xFF, random));
    blocks.push_back(test::headerBlock("screen", 1000, 16384));
    blocks.push_back(randomBlock(1002, 0xFF, random));
    return blocks;
}

TEST_F(SignalTest, StandardTapeImageReadsExactly) {
    const auto blocks = romBlocks();
    for (test::ImageFormat format : {test::ImageFormat::TAP, test::ImageFormat::TZX}) {
        std::vector<uint8_t> image = test::makeTapeImage(blocks, format);
        std::string error;
        play(pc::openImageTapeSource(image.data(), image.size(),
                                     format == test::ImageFormat::TAP ? "rom.tap" : "rom.tzx",
                                     error));
        EXPECT_EQ(readBlocks(blocks.size(), ARENA_START), blocks);
    }
}

TEST_F(SignalTest, StandardRecordingsReadExactlyDespiteTheirFaults) {
    struct Case {
        const char* fault;
        test::Degradation how;
    };
    // Starts from the default Degradation and changes one field, so each case has a single fault.
    auto with = [](auto change) {
        test::Degradation how;
        change(how);
        return how;
    };
    const Case cases[] = {
        {"clean", {}},
        {"inverted", with([](auto& h) { h.invert = true; })},
        {"DC offset of half full scale", with([](auto& h) { h.dcOffset = 0.5; })},
        {"amplitude 5 %", with([](auto& h) { h.amplitude = 0.05; })},
        {"white noise at 12 dB SNR", with([](auto& h) { h.snrDb = 12; })},
        {"3 kHz low-pass", with([](auto& h) { h.lowPassHz = 3000; })},
        {"11,025 Hz", with([](auto& h) { h.rate = 11025; })},
        {"tape speed +6 %", with([](auto& h) { h.speed = 1.06; })},
        {"tape speed -6 %", with([](auto& h) { h.speed = 0.94; })},
    };
    const auto blocks = romBlocks();
    const std::vector<uint8_t> image = test::makeTapeImage(blocks, test::ImageFormat::TZX);
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::string error;
        auto imageSource = pc::openImageTapeSource(image.data(), image.size(), "rom.tzx", error);
        ASSERT_TRUE(imageSource) << error;
        // The image is played out into the ticks of its level changes, and those are drawn as
        // sound with the fault applied, so the reader gets the recording and not the image.
        std::vector<uint64_t> edges = test::collectEdges(*imageSource);
        const std::string path = dir.file("rom.wav");
        test::renderEdgesToAudio(path, edges, c.how);
        play(pc::openTapeInput(path, error));
        // An expectation and not an assertion, so the cases after a failing one still run.
        EXPECT_EQ(readBlocks(blocks.size(), ARENA_START), blocks);
    }
}

} // namespace
} // namespace tapetest
