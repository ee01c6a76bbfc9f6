// The writer's blocks through the tape image output: what the image holds, how it plays back,
// and whether the Spectrum's ROM loader takes the pulses (a model of its edge loop and windows).
#include "tape_fixture.h"

#include "support/rom_loader.h"
#include "support/tape_signals.h"

#include "catalogue/arena.h"
#include "platform/deck/open.h"
#include "platform/deck/sink/image_sink.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "tape/reader.h"
#include "tape/writer.h"

#include <libspectrum.h>

#include <algorithm>

namespace tapetest {
namespace {

// Keeps the edges and hands them on to the image sink.
class TeeSink : public pc::TapeSink {
  public:
    explicit TeeSink(std::unique_ptr<pc::TapeSink> image) : image_(std::move(image)) {}
    void setLevel(uint64_t tick, bool high) override {
        edges.setLevel(tick, high);
        image_->setLevel(tick, high);
    }
    void finish(uint64_t tick) override { image_->finish(tick); }
    std::string note() const override { return image_->note(); }
    RecordingSink edges;

  private:
    std::unique_ptr<pc::TapeSink> image_;
};

struct ImageBlock {
    int type;
    std::vector<uint8_t> bytes;
    uint32_t pause;
    size_t pilotPulses = 0;
    uint32_t pilot = 0, sync1 = 0, sync2 = 0, zero = 0, one = 0;
};

std::vector<ImageBlock> listImage(const std::vector<uint8_t>& file, const char* name) {
    std::vector<ImageBlock> blocks;
    libspectrum_tape* tape = libspectrum_tape_alloc();
    EXPECT_EQ(libspectrum_tape_read(tape, file.data(), file.size(), LIBSPECTRUM_ID_UNKNOWN, name),
              LIBSPECTRUM_ERROR_NONE);
    libspectrum_tape_iterator it;
    for (auto* b = libspectrum_tape_iterator_init(&it, tape); b;
         b = libspectrum_tape_iterator_next(&it)) {
        ImageBlock i{libspectrum_tape_block_type(b), {}, 0};
        if (i.type == LIBSPECTRUM_TAPE_BLOCK_ROM || i.type == LIBSPECTRUM_TAPE_BLOCK_TURBO) {
            const uint8_t* data = libspectrum_tape_block_data(b);
            i.bytes.assign(data, data + libspectrum_tape_block_data_length(b));
            i.pause = libspectrum_tape_block_pause(b);
        }
        if (i.type == LIBSPECTRUM_TAPE_BLOCK_TURBO) {
            i.pilotPulses = libspectrum_tape_block_pilot_pulses(b);
            i.pilot = libspectrum_tape_block_pilot_length(b);
            i.sync1 = libspectrum_tape_block_sync1_length(b);
            i.sync2 = libspectrum_tape_block_sync2_length(b);
            i.zero = libspectrum_tape_block_bit0_length(b);
            i.one = libspectrum_tape_block_bit1_length(b);
        }
        blocks.push_back(i);
    }
    libspectrum_tape_free(tape);
    return blocks;
}

uint32_t tStates(uint64_t ticks) {
    return uint32_t((ticks * 3500000 + pc::PIT_HZ / 2) / pc::PIT_HZ);
}

class ImageOutTest : public TapeTest {
  protected:
    // Writes the blocks one after another into an image, as F4 does; the edges are kept.
    TeeSink* writeBlocks(const std::vector<std::vector<uint8_t>>& blocks, pc::ImageKind kind) {
        std::string error;
        auto image = pc::openImageTapeSink(path(kind), kind, error);
        EXPECT_TRUE(image) << error;
        auto tee = std::make_unique<TeeSink>(std::move(image));
        TeeSink* raw = tee.get();
        pc::setTapeSink(std::move(tee));
        for (const auto& block : blocks) {
            putRecord(ARENA_START, block);
            currentRecord = ARENA_START;
            EXPECT_EQ(writeTapeBlock(), TAPE_OK);
        }
        pc::finishTapeOutput();
        return raw;
    }
    std::string path(pc::ImageKind kind) const {
        return dir.file(kind == pc::ImageKind::TAP ? "out.tap" : "out.tzx");
    }
    test::TempDir dir;
    const std::vector<std::vector<uint8_t>> tape = {
        test::headerBlock("korvin", 3), test::spectrumBlock(0xFF, {0x3E, 0x02, 0xA5}),
        test::spectrumBlock(0xFF, std::vector<uint8_t>(300, 0x00))};
};

TEST_F(ImageOutTest, NormalSpeedGivesStandardBlocksWithTheirPauses) {
    TeeSink* tee = writeBlocks(tape, pc::ImageKind::TZX);
    auto blocks = listImage(test::readFile(path(pc::ImageKind::TZX)), "out.tzx");
    ASSERT_EQ(blocks.size(), tape.size());
    for (size_t i = 0; i < tape.size(); ++i) {
        EXPECT_EQ(blocks[i].type, LIBSPECTRUM_TAPE_BLOCK_ROM);
        EXPECT_EQ(blocks[i].bytes, tape[i]);
    }
    // The writer's 2 seconds before the next block, less the pilot's first half, and its trailer.
    EXPECT_GE(blocks[0].pause, 2003u);
    EXPECT_LE(blocks[0].pause, 2015u);
    EXPECT_EQ(tee->note(), "");
}

TEST_F(ImageOutTest, DoubleSpeedGivesTurboBlocksWithThePulsesTheWriterMade) {
    turboMode = 0xFF;
    TeeSink* tee = writeBlocks(tape, pc::ImageKind::TZX);
    auto blocks = listImage(test::readFile(path(pc::ImageKind::TZX)), "out.tzx");
    ASSERT_EQ(blocks.size(), tape.size());
    // The halves the writer really sent, by kind, in T-states: each value in the image lies
    // within what was sent, and within a few T-states of their mean.
    std::vector<LevelRun> runs = tee->edges.runs();
    struct Range {
        uint64_t min = UINT64_MAX, max = 0, total = 0, count = 0;
        void add(uint64_t t) {
            min = std::min(min, t), max = std::max(max, t), total += t, ++count;
        }
    } pilot, sync, zero, one;
    for (const LevelRun& r : runs) {
        uint64_t t = r.ticks;
        Range* kind = t > 357 && t < 420   ? &pilot
                      : t > 101 && t < 149 ? &sync
                      : t > 149 && t < 210 ? &zero
                      : t > 298 && t < 350 ? &one
                                           : nullptr;
        if (kind) {
            kind->add(tStates(t));
        }
    }
    for (size_t i = 0; i < tape.size(); ++i) {
        SCOPED_TRACE(i);
        const ImageBlock& b = blocks[i];
        EXPECT_EQ(b.type, LIBSPECTRUM_TAPE_BLOCK_TURBO);
        EXPECT_EQ(b.bytes, tape[i]);
        EXPECT_EQ(b.pilotPulses, 3222u) << "every half-period of the pilot";
        for (auto [value, range] :
             {std::pair{b.pilot, pilot}, std::pair{b.sync1, sync}, std::pair{b.sync2, sync},
              std::pair{b.zero, zero}, std::pair{b.one, one}}) {
            EXPECT_GE(value, range.min);
            EXPECT_LE(value, range.max);
        }
        // Far from the ROM's own values: this is the double speed.
        EXPECT_LT(b.pilot, test::ROM_PILOT_T * 6 / 10);
        EXPECT_LT(b.one, test::ROM_ONE_T * 6 / 10);
    }
    EXPECT_EQ(tee->note(), "");
}

TEST_F(ImageOutTest, ATapFileHoldsTheBlocksBytesWhateverTheSpeed) {
    turboMode = 0xFF;
    writeBlocks(tape, pc::ImageKind::TAP);
    std::vector<uint8_t> expected;
    for (const auto& block : tape) {
        expected.push_back(uint8_t(block.size()));
        expected.push_back(uint8_t(block.size() >> 8));
        expected.insert(expected.end(), block.begin(), block.end());
    }
    EXPECT_EQ(test::readFile(path(pc::ImageKind::TAP)), expected);
}

TEST_F(ImageOutTest, ABlockWithoutBytesIsKeptAsItsExactPulsesOrLeftOutOfATap) {
    // Pilot, sync and trailer, no byte: not a block, but the pulses went over the line.
    const std::vector<std::vector<uint8_t>> odd = {tape[0], {}, tape[1]};
    TeeSink* tee = writeBlocks(odd, pc::ImageKind::TZX);
    auto blocks = listImage(test::readFile(path(pc::ImageKind::TZX)), "out.tzx");
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_EQ(blocks.front().bytes, tape[0]);
    EXPECT_EQ(blocks.back().bytes, tape[1]);
    size_t pulses = 0;
    for (size_t i = 1; i + 1 < blocks.size(); ++i) {
        EXPECT_TRUE(blocks[i].type == LIBSPECTRUM_TAPE_BLOCK_PULSES ||
                    blocks[i].type == LIBSPECTRUM_TAPE_BLOCK_PAUSE)
            << i << ": " << blocks[i].type;
        pulses += blocks[i].type == LIBSPECTRUM_TAPE_BLOCK_PULSES;
    }
    EXPECT_EQ(pulses, (2 * 1611 - 1 + 2 + 1 + 254) / 255) << "255 pulses a block at the most";
    // Played back, the stretch has the writer's edges to the T-state.
    std::string error;
    auto source = pc::openTapeInput(path(pc::ImageKind::TZX), error);
    ASSERT_TRUE(source) << error;
    std::vector<uint64_t> played = test::collectEdges(*source);
    std::vector<uint64_t> sent;
    for (const Edge& e : tee->edges.edges) {
        sent.push_back(e.tick);
    }
    // The first block's edges, its pause, then the odd stretch: compare the stretch's edges
    // relative to its first one, which comes after the first long silence.
    const size_t firstBlockEdges = 2 * 1611 + 2 + 16 * tape[0].size();
    ASSERT_GT(sent.size(), firstBlockEdges + 3224);
    size_t at = 1;
    while (at < played.size() && played[at] - played[at - 1] < pc::PIT_HZ) {
        ++at;
    }
    ASSERT_LT(at + 3224, played.size());
    for (size_t k = 0; k < 3224; ++k) {
        int64_t want = int64_t(sent[firstBlockEdges + k] - sent[firstBlockEdges]);
        int64_t got = int64_t(played[at + k] - played[at]);
        ASSERT_LE(std::abs(want - got), 1) << "edge " << k;
    }
    EXPECT_EQ(tee->note(), "tape output " + path(pc::ImageKind::TZX) +
                               ": 3224 pulses that were not part of a block kept as exact pulses");

    TeeSink* tap = writeBlocks(odd, pc::ImageKind::TAP);
    EXPECT_EQ(tap->note(), "tape output " + path(pc::ImageKind::TAP) +
                               ": 3224 pulses that were not part of a block left out (a TAP "
                               "file holds blocks only)");
    auto tapBlocks = listImage(test::readFile(path(pc::ImageKind::TAP)), "out.tap");
    ASSERT_EQ(tapBlocks.size(), 2u);
    EXPECT_EQ(tapBlocks[1].bytes, tape[1]);
}

TEST_F(ImageOutTest, ABlockCutShortByEscIsKeptAsWrittenAndNamed) {
    std::string error;
    auto image = pc::openImageTapeSink(path(pc::ImageKind::TAP), pc::ImageKind::TAP, error);
    ASSERT_TRUE(image) << error;
    pc::setTapeSink(std::move(image));
    putRecord(ARENA_START, tape[2]);
    currentRecord = ARENA_START;
    pc::pressKey(27, pc::SCAN_ESC, 1000000);
    EXPECT_EQ(writeTapeBlock(), TAPE_ABORTED) << "Esc before the first byte: no block";
    pc::releaseKey(pc::SCAN_ESC);
    pc::clearKeyQueue();
    pc::enableInterrupts();
    std::vector<uint8_t> cut = {0xFF, 0x01, 0x02};
    putRecord(ARENA_START, cut);
    EXPECT_EQ(writeTapeBlock(), TAPE_OK);
    pc::finishTapeOutput();
    EXPECT_EQ(test::readFile(path(pc::ImageKind::TAP)),
              (std::vector<uint8_t>{0x03, 0x00, 0xFF, 0x01, 0x02}));
    EXPECT_EQ(pc::tapeOutputNote(),
              "tape output " + path(pc::ImageKind::TAP) +
                  ": 3224 pulses that were not part of a block left out (a TAP file holds "
                  "blocks only)\ntape output " +
                  path(pc::ImageKind::TAP) +
                  ": 1 block has a wrong check byte (cut short by Esc?), kept as written");
}

// Every edge of a block is loaded by the ROM's loader model: the writer's own pulses at normal
// speed, and the standard block of the image as libspectrum plays it. The double speed is not
// for the ROM, and the model says so.
TEST_F(ImageOutTest, TheRomLoaderTakesTheNormalSpeedPulsesAndTheImage) {
    TeeSink* tee = writeBlocks(tape, pc::ImageKind::TZX);
    std::vector<uint64_t> sent;
    for (const Edge& e : tee->edges.edges) {
        sent.push_back(e.tick);
    }
    std::string error;
    auto source = pc::openTapeInput(path(pc::ImageKind::TZX), error);
    ASSERT_TRUE(source) << error;
    for (const auto& edges : {sent, test::collectEdges(*source)}) {
        std::vector<uint64_t> t = test::ticksToTStates(edges);
        uint64_t from = 0;
        for (const auto& block : tape) {
            test::RomLoad load = test::romLoadBlock(t, block.size(), from);
            ASSERT_TRUE(load.loaded);
            EXPECT_EQ(load.bytes, block);
            EXPECT_TRUE(load.parityGood);
            from = load.endT;
        }
    }

    turboMode = 0xFF;
    TeeSink* fast = writeBlocks({tape[1]}, pc::ImageKind::TZX);
    std::vector<uint64_t> turbo;
    for (const Edge& e : fast->edges.edges) {
        turbo.push_back(e.tick);
    }
    test::RomLoad load = test::romLoadBlock(test::ticksToTStates(turbo), tape[1].size());
    EXPECT_FALSE(load.loaded && load.bytes == tape[1]);
}

// How far the writer's pulses may stray before the ROM gives up: the model's windows, seen on
// a clean standard signal stretched and shrunk.
TEST_F(ImageOutTest, TheRomLoaderModelHasTheRomsWindows) {
    const std::vector<uint8_t>& block = tape[1];
    struct Case {
        double scale;
        bool loads;
    } cases[] = {{1.0, true}, {0.8, true}, {1.2, true}, {0.5, false}, {1.6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        std::vector<uint32_t> pulses = test::standardBlockPulses(block);
        for (uint32_t& p : pulses) {
            p = uint32_t(p * c.scale);
        }
        std::vector<uint64_t> edges;
        uint64_t t = 1000;
        for (uint32_t p : pulses) {
            edges.push_back(t);
            t += p;
        }
        edges.push_back(t);
        test::RomLoad load = test::romLoadBlock(edges, block.size());
        EXPECT_EQ(load.loaded && load.bytes == block && load.parityGood, c.loads);
    }
}

} // namespace
} // namespace tapetest
