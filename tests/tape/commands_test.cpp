// The tape commands as the main loop runs them: blocks played into F3 and F6 from an exact edge
// list, blocks written by F4 into a recording sink.
#include "tape/commands.h"

#include "catalogue/arena.h"
#include "catalogue/list_view.h"
#include "platform/deck/deck.h"
#include "platform/deck/open.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "platform/pc/ports.h"
#include "platform/pc/vga.h"
#include "shell/startup.h"
#include "support/pc_test.h"
#include "support/record_builder.h"
#include "support/tape_signals.h"
#include "tape/timing.h"
#include "ui/messages.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using test::blockOf;
using test::Bytes;
using test::ch;
using test::ESC;
using test::headerOf;

// Presses Esc (as a person would, with interrupts off: it reaches port 0x60 only) the first time
// the condition holds; asks to be pumped often while it waits for that.
// Lets Esc go the first time releaseWhen holds.
class EscFrontEnd : public test::TestFrontEnd {
  public:
    void pump() override {
        nextTick = pc::now() + 500;
        if (escWhen && !escPressed && escWhen()) {
            pc::pressKey(27, pc::SCAN_ESC, 60000);
            escPressed = true;
        }
        if (releaseWhen && releaseWhen()) {
            pc::releaseKey(pc::SCAN_ESC);
            releaseWhen = nullptr;
        }
    }
    // While it waits for its moment it asks to be pumped every 500 ticks.
    uint64_t nextEventTick() override {
        return (escWhen && !escPressed) || releaseWhen ? nextTick : UINT64_MAX;
    }
    uint64_t nextTick = 0;
    std::function<bool()> escWhen;
    std::function<bool()> releaseWhen;
    bool escPressed = false;
};

// Keeps every change of the output line with its tick.
class RecordingSink : public pc::TapeSink {
  public:
    explicit RecordingSink(std::vector<uint64_t>& edges, bool& level)
        : edges_(edges), level_(level) {}
    void setLevel(uint64_t tick, bool high) override {
        if (high != level_) {
            edges_.push_back(tick);
            level_ = high;
        }
    }
    void finish(uint64_t) override {}

  private:
    std::vector<uint64_t>& edges_;
    bool& level_;
};

// A recording that fails (a full disk, a directory that has gone) once it has taken a number of
// edges: what comes after them is lost.
class FailingSink : public RecordingSink {
  public:
    FailingSink(std::vector<uint64_t>& edges, bool& level, size_t keptEdges, int err)
        : RecordingSink(edges, level), edges_(edges), keptEdges_(keptEdges), err_(err) {}
    int failure() const override { return edges_.size() >= keptEdges_ ? err_ : 0; }

  private:
    std::vector<uint64_t>& edges_;
    size_t keptEdges_;
    int err_;
};

const uint64_t SECOND = pc::PIT_HZ;

class TapeCommandsTest : public test::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        openMainScreen();
    }
    void openMainScreen() {
        pc::setFrontEnd(&keys);
        ASSERT_TRUE(allocateArena());
        relinkCatalogue();
        captureParallelPort(); // as the start-up does
        drawMainScreen();
        redrawList();
    }
    void waitThen(std::function<void()> callback) { keys.onWait.push_back(std::move(callback)); }

    // Standard-speed blocks one after the other, a second of silence before each.
    void playTape(const std::vector<Bytes>& blocks) {
        std::vector<uint32_t> pulses;
        for (const Bytes& block : blocks) {
            pulses.push_back(3500000);
            for (uint32_t p : test::standardBlockPulses(block)) {
                pulses.push_back(p);
            }
        }
        auto edges = test::pulseEdgeTicks(pulses);
        blockEnds.push_back(0);
        // The tape tick at which each block's last edge comes.
        size_t at = 0;
        for (const Bytes& block : blocks) {
            at += 1 + test::standardBlockPulses(block).size();
            blockEnds.push_back(edges[at]);
        }
        pc::setTapeSource(std::make_unique<test::EdgeListSource>(std::move(edges)));
    }
    void recordOutput() {
        pc::setTapeSink(std::make_unique<RecordingSink>(outputEdges, outputLevel));
    }

    // Answers the "Start tape" prompt with a key pressed and let go.
    void startTapeWith(test::Key key) {
        waitThen([this, key] {
            EXPECT_TRUE(cellsAre(25, 15, "Start tape , then press any key .", 31)) << screen();
            commandStart = pc::now();
            press(key);
            pc::releaseKey(key.scanCode);
        });
    }
    // The message box at its place; a key dismisses it.
    void expectMessage(const std::string& text) {
        waitThen([this, text] {
            EXPECT_TRUE(cellsAre(34, 11, " " + text + " .", 31)) << screen();
            pc::releaseKey(pc::SCAN_ESC);
            press(ch(' '));
        });
    }
    void thenTheList(std::function<void()> check) {
        waitThen([check] { check(); });
    }
    std::vector<uint8_t> marks() const {
        std::vector<uint8_t> out;
        for (uint16_t r = arenaStart; recordParagraphs(r) != 0;
             r = uint16_t(r + recordParagraphs(r))) {
            out.push_back(recordMark(r));
        }
        return out;
    }
    void expectCommandEndedCleanly() {
        EXPECT_EQ(pc::borderColour(), 0);
        EXPECT_TRUE(pc::interruptsEnabled());
    }

    EscFrontEnd keys;
    std::vector<uint64_t> blockEnds;
    std::vector<uint64_t> outputEdges;
    bool outputLevel = true;
    uint64_t commandStart = 0;
};

const Bytes HELLO_HEADER = headerOf(0, "HELLO", 48, 10, 48);
const Bytes HELLO_DATA = blockOf(0xFF, Bytes(48, 0x2A));
const Bytes CODE_HEADER = headerOf(3, "REDBORDER", 5, 32768, 32768);

TEST_F(TapeCommandsTest, LoadAddsEachGoodBlockUntilEsc) {
    playTape({HELLO_HEADER});
    keys.escWhen = [this] { return pc::tapeInputPosition() > blockEnds[1] + 10000; };
    uint16_t firstRecord = arenaStart;
    press(test::F(3));
    startTapeWith(ESC); // any key starts the tape, Esc too
    expectMessage(" Tape operation aborted");
    thenTheList([this, firstRecord] {
        EXPECT_EQ(marks(), (std::vector<uint8_t>{0xFF}));
        EXPECT_EQ(recordParagraphs(firstRecord), 3);
        EXPECT_EQ(recordTailBytes(firstRecord), 3);
        EXPECT_EQ(endMarker, firstRecord + 3);
        EXPECT_EQ(currentRecord, firstRecord); // the kept position, now the first record
        EXPECT_TRUE(cellsAre(7, 13, "Program", 30));
        EXPECT_TRUE(cellsAre(19, 13, "HELLO     ", 30));
        EXPECT_TRUE(cellsAre(6, 14, "< Free memory = ", 122));
        expectCommandEndedCleanly();
        EXPECT_EQ(errorTexts[0], std::string("Error 0"));
    });
    EXPECT_THROW(runMainLoop(), pc::KeyWaitStarved);
}

TEST_F(TapeCommandsTest, EscAtThePromptStartsTheLoadOnceItIsLetGo) {
    playTape({HELLO_HEADER});
    press(test::F(3));
    waitThen([this] {
        pc::pressKey(27, pc::SCAN_ESC, 60000); // held until releaseWhen lets it go
        uint64_t pressed = pc::now();
        keys.releaseWhen = [pressed] { return pc::now() > pressed + SECOND / 5; };
        keys.escWhen = [this] { return pc::tapeInputPosition() > blockEnds[1] + 10000; };
    });
    expectMessage(" Tape operation aborted");
    thenTheList([this] { EXPECT_EQ(marks(), (std::vector<uint8_t>{0xFF})); });
    EXPECT_THROW(runMainLoop(), pc::KeyWaitStarved);
}

TEST_F(TapeCommandsTest, TheDemoTapeLoadsAsFourBlocks) {
    const char* source = std::getenv("KORVIN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::string error;
    auto tape = pc::openTapeInput(std::string(source) + "/examples/demo.tzx", error);
    ASSERT_TRUE(tape) << error;
    pc::setTapeSource(std::move(tape));
    keys.escWhen = [] { return pc::tapeInputEnded(); };
    press(test::F(3));
    startTapeWith(ch(' '));
    expectMessage(" Tape operation aborted");
    thenTheList([this] {
        EXPECT_EQ(marks(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
        const char* rows[] = {
            " Program     HELLO              48            10            48     ",
            " Bytes       \xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2         50            None "
            "         None   ",
            " Bytes       REDBORDER          5             32768         32768  ",
            " Bytes       \xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2         7             None "
            "         None   "};
        for (int r = 0; r < 4; ++r) {
            EXPECT_EQ(bytes(13 + r, 6, 72), rows[r]) << r;
        }
        // The program: 10 PRINT "Hello from korvin"
        uint16_t program = uint16_t(arenaStart + 3);
        EXPECT_EQ(blockByte(program, 0), 0xFF);
        EXPECT_EQ(blockByte(program, 5), 0xF5);
        std::string greeting;
        for (uint32_t k = 7; k < 7 + 17; ++k) {
            greeting += char(blockByte(program, k));
        }
        EXPECT_EQ(greeting, "Hello from korvin");
    });
    EXPECT_THROW(runMainLoop(), pc::KeyWaitStarved);
}

TEST_F(TapeCommandsTest, LoadStopsAtABadBlockAndKeepsWhatCameBefore) {
    Bytes bad = CODE_HEADER;
    bad.back() ^= 0x01;
    playTape({HELLO_HEADER, HELLO_DATA, bad});
    press(test::F(3));
    startTapeWith(ch(' '));
    waitThen([this] {
        // Each block adds its row to the list as it comes; the free-memory line follows.
        EXPECT_TRUE(cellsAre(6, 13, " Program", 112));
        EXPECT_TRUE(cellsAre(6, 14, " Bytes", 112));
        EXPECT_TRUE(cellsAre(6, 15, "< Free memory = ", 122));
        EXPECT_TRUE(cellsAre(34, 11, "  Parity error on tape .", 31)) << screen();
        press(ch(' '));
    });
    thenTheList([this] {
        EXPECT_EQ(marks(), (std::vector<uint8_t>{0xFF, 0xFF}));
        EXPECT_EQ(recordCount, 2);
        EXPECT_EQ(blockLength(uint16_t(arenaStart + 3)), 50u);
        expectCommandEndedCleanly();
    });
    EXPECT_THROW(runMainLoop(), pc::KeyWaitStarved);
}

TEST_F(TapeCommandsTest, LoadRefusesABlockThatWouldReachTheArenaLimit) {
    // 8 paragraphs: the 19-byte header takes 3; a 60-byte block would take 5 and leave no
    // paragraph for the end marker.
    config.freeMemoryStart = 0x8000;
    config.freeMemoryEnd = 0x8008;
    resetWith(config);
    openMainScreen();
    ASSERT_EQ(arenaLimit - arenaStart, 8);
    std::array<uint8_t, 64> beyond;
    std::memset(pc::paragraphBytes(arenaLimit), 0xA5, beyond.size());
    std::memcpy(beyond.data(), pc::paragraphBytes(arenaLimit), beyond.size());
    playTape({HELLO_HEADER, blockOf(0xFF, Bytes(58, 0x11))});
    press(test::F(3));
    startTapeWith(ch(' '));
    expectMessage("Not enough memory");
    thenTheList([this, beyond] {
        EXPECT_EQ(marks(), (std::vector<uint8_t>{0xFF}));
        EXPECT_EQ(endMarker, arenaStart + 3);
        EXPECT_EQ(std::memcmp(beyond.data(), pc::paragraphBytes(arenaLimit), beyond.size()), 0)
            << "nothing is stored past the arena";
    });
    EXPECT_THROW(runMainLoop(), pc::KeyWaitStarved);
}

// The blocks in a recording: runs of edges split at silences of more than half a second.
std::vector<std::vector<uint64_t>> splitBlocks(const std::vector<uint64_t>& edges) {
    std::vector<std::vector<uint64_t>> blocks;
    for (size_t i = 0; i < edges.size(); ++i) {
        if (i == 0 || edges[i] - edges[i - 1] > SECOND / 2) {
            blocks.emplace_back();
        }
        blocks.back().push_back(edges[i]);
    }
    return blocks;
}

// The bytes of a recorded block. Every period is a fall and a rise; after pilotPeriods periods
// and the sync come the bits, one period each, a long period being a 1.
Bytes decodeBlock(const std::vector<uint64_t>& edges, size_t pilotPeriods) {
    Bytes out;
    const size_t first = 2 * pilotPeriods + 2;
    const size_t bits = (edges.size() - first) / 2;
    for (size_t bit = 0; bit + 8 <= bits; bit += 8) {
        uint8_t byte = 0;
        for (size_t j = bit; j < bit + 8; ++j) {
            uint64_t period = edges[first + 2 * j + 1] - edges[first + 2 * j - 1];
            byte = uint8_t(byte << 1 | (period > 836 ? 1 : 0));
        }
        out.push_back(byte);
    }
    return out;
}

TEST_F(TapeCommandsTest, SaveWritesEveryMarkedRecordAfterItsPause) {
    recordOutput();
    test::appendRecord(HELLO_HEADER, 0xFF);
    test::appendRecord(blockOf(0xFF, {9, 9, 9}), 0x00); // not marked: not written
    test::appendRecord(HELLO_DATA, 0xFF);
    test::appendRecord(CODE_HEADER, 0xFF);
    press(test::F(4));
    startTapeWith(test::ENTER);
    EXPECT_THROW(runMainLoop(), pc::KeyWaitStarved); // ends when the loop waits again
    EXPECT_EQ(marks(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00}));
    expectCommandEndedCleanly();

    auto blocks = splitBlocks(outputEdges);
    ASSERT_EQ(blocks.size(), 3u);
    const size_t pilots[] = {4031, 1611, 1611};
    const Bytes* sent[] = {&HELLO_HEADER, &HELLO_DATA, &CODE_HEADER};
    for (size_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(blocks[b].size(), 2 * pilots[b] + 2 + 16 * sent[b]->size());
        EXPECT_EQ(decodeBlock(blocks[b], pilots[b]), *sent[b]);
    }
    // 10 s before the program header, 2 s before the others, each after the one before it
    // has ended (its trailer included).
    auto gapBefore = [&](size_t b) {
        uint64_t from = b == 0 ? commandStart : blocks[b - 1].back();
        return blocks[b].front() - from;
    };
    EXPECT_GE(gapBefore(0), 10 * SECOND);
    EXPECT_LT(gapBefore(0), 10 * SECOND + SECOND / 10);
    for (size_t b : {1u, 2u}) {
        EXPECT_GE(gapBefore(b), 2 * SECOND) << b;
        EXPECT_LT(gapBefore(b), 2 * SECOND + SECOND / 10) << b;
    }
}

TEST_F(TapeCommandsTest, EscDuringTheSecondRecordStopsTheSaveWithItStillMarked) {
    recordOutput();
    test::appendRecord(HELLO_HEADER, 0xFF);
    test::appendRecord(HELLO_DATA, 0xFF);
    test::appendRecord(CODE_HEADER, 0xFF);
    constexpr size_t firstBlockEdges = 2 * 4031 + 2 + 16 * 19;
    const size_t intoSecondData = firstBlockEdges + 2 * 1611 + 2 + 16 * 10;
    keys.escWhen = [this, limit = intoSecondData] { return outputEdges.size() >= limit; };
    press(test::F(4));
    startTapeWith(ch(' '));
    expectMessage(" Tape operation aborted");
    thenTheList([this] {
        EXPECT_EQ(marks(), (std::vector<uint8_t>{0x00, 0xFF, 0xFF}));
        expectCommandEndedCleanly();
        EXPECT_TRUE(outputLevel) << "the line is left high";
        auto blocks = splitBlocks(outputEdges);
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_LT(blocks[1].size(), 2 * 1611 + 2 + 16 * HELLO_DATA.size());
    });
    EXPECT_THROW(runMainLoop(), pc::KeyWaitStarved);
}

TEST_F(TapeCommandsTest, AFailedRecordingFailsTheSaveWithItsCauseAndTheLostBlocksStayMarked) {
    constexpr size_t firstBlockEdges = 2 * 4031 + 2 + 16 * 19;
    const struct {
        int err;
        size_t keptEdges;
        const char* text;
        std::vector<uint8_t> marks;
    } cases[] = {
        {ENOSPC, firstBlockEdges + 2000, "Disk full", {0x00, 0xFF, 0xFF}}, // in the second block
        {ENOSPC, firstBlockEdges + 1, "Disk full", {0x00, 0xFF, 0xFF}},    // the second one's first
        {ENOENT, 0, "No such file or directory", {0xFF, 0xFF, 0xFF}},      // never created
        {EACCES, 10, "Permission denied", {0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + std::string(" after ") + std::to_string(c.keptEdges));
        resetWith(config);
        openMainScreen();
        outputEdges.clear();
        pc::setTapeSink(
            std::make_unique<FailingSink>(outputEdges, outputLevel, c.keptEdges, c.err));
        test::appendRecord(HELLO_HEADER, 0xFF);
        test::appendRecord(HELLO_DATA, 0xFF);
        test::appendRecord(CODE_HEADER, 0xFF);
        press(test::F(4));
        startTapeWith(ch(' '));
        expectMessage(c.text);
        thenTheList([this, &c] {
            EXPECT_EQ(marks(), c.marks);
            expectCommandEndedCleanly();
            EXPECT_EQ(errorTexts[0], std::string("Error 0"));
        });
        EXPECT_THROW(runMainLoop(), pc::KeyWaitStarved);
        EXPECT_TRUE(keys.onWait.empty()) << "the message box was not shown";
        // The save stopped at the block the recording lost.
        EXPECT_LE(splitBlocks(outputEdges).size(), 2u);
    }
}

TEST_F(TapeCommandsTest, VerifyTriesAFailedRecordAgainWithTheNextBlock) {
    Bytes differs = HELLO_DATA;
    differs[10] ^= 0x40;
    differs.back() ^= 0x40; // the check byte still right: a difference, not a bad block
    playTape({HELLO_HEADER, differs, HELLO_DATA, CODE_HEADER});
    test::appendRecord(HELLO_HEADER, 0xFF);
    uint16_t second = test::appendRecord(HELLO_DATA, 0xFF);
    test::appendRecord(CODE_HEADER, 0xFF);
    press(test::F(6));
    startTapeWith(ch(' '));
    waitThen([this, second] {
        EXPECT_TRUE(cellsAre(34, 11, "  Verify error on tape .", 31)) << screen();
        // over the verify panel, which shows the record being tried
        EXPECT_TRUE(cellsAre(22, 11, "   T", 31));
        EXPECT_EQ(recordMark(second), 0xFF);
        EXPECT_EQ(pc::tapeInputPosition() < blockEnds[3], true);
        press(ch(' '));
    });
    thenTheList([this] {
        EXPECT_EQ(marks(), (std::vector<uint8_t>{0x00, 0x00, 0x00}));
        EXPECT_GT(pc::tapeInputPosition(), blockEnds[4]) << "the fourth block verified the third";
        expectCommandEndedCleanly();
    });
    EXPECT_THROW(runMainLoop(), pc::KeyWaitStarved);
}

TEST_F(TapeCommandsTest, SaveAndVerifyWithNothingMarkedDoNothing) {
    test::appendRecord(HELLO_HEADER, 0x00);
    currentRecord = endMarker;
    std::string before = screen();
    EXPECT_EQ(saveToTape(), 0); // asking anything would starve for a key
    EXPECT_EQ(verifyTape(), 0);
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(pc::borderChanges(), 0u);
}

TEST_F(TapeCommandsTest, WithoutAParallelPortTheCommandsRefuseAndTouchNoPort) {
    for (test::Key key : {test::F(3), test::F(4), test::F(6)}) {
        SCOPED_TRACE(int(key.scanCode));
        config.parallelPortBase = 0;
        resetWith(config);
        openMainScreen();
        ASSERT_EQ(lptDataPort, 0);
        test::appendRecord(HELLO_HEADER, 0xFF);
        press(key);
        expectMessage(" No printer port for tape");
        thenTheList([this] {
            EXPECT_EQ(marks(), (std::vector<uint8_t>{0xFF}));
            EXPECT_EQ(recordCount, 1);
        });
        EXPECT_THROW(runMainLoop(), pc::KeyWaitStarved);
        EXPECT_EQ(pc::dmaPortAccesses(), 0u);
    }
}

} // namespace
