// The block reader, driven by inputs scripted in the reader's own measured ticks.
#include "tape_fixture.h"

#include "catalogue/arena.h"
#include "platform/deck/open.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "platform/pc/vga.h"
#include "support/tape_signals.h"
#include "tape/reader.h"

#include <algorithm>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace tapetest {
namespace {

class ReaderTest : public TapeTest {
  protected:
    // Plays a script and reads one block in the given mode.
    uint16_t readScript(std::vector<Step> steps, uint16_t mode = TAPE_MODE_LOAD) {
        source = play(std::move(steps));
        uint16_t result = readTapeBlock(mode);
        EXPECT_FALSE(source->missed()) << "a poll came later than the script";
        EXPECT_FALSE(source->overran()) << "still reading long after the script ended";
        return result;
    }
    void expectStored(const std::vector<uint8_t>& block, uint16_t paragraphs, uint16_t tailBytes) {
        EXPECT_EQ(pc::peekByte(ARENA_START, RECORD_MARK), MARKED);
        EXPECT_EQ(pc::peekWord(ARENA_START, RECORD_PARAGRAPHS), paragraphs);
        EXPECT_EQ(pc::peekWord(ARENA_START, RECORD_TAIL_BYTES), tailBytes);
        EXPECT_EQ(recordBlock(ARENA_START), block);
        EXPECT_TRUE(pc::interruptsEnabled());
        EXPECT_EQ(pc::borderColour(), 0x00);
    }
    ScriptedSource* source = nullptr;
};

TEST_F(ReaderTest, StoresGoodBlocksWithTheirLengthFields) {
    struct Case {
        std::vector<uint8_t> block;
        uint16_t paragraphs, tailBytes;
    } cases[] = {
        {{0x00}, 2, 1},
        {withCheck({0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}), 3, 0},
        {withCheck({0x00, 0x03, 'n', 'a', 'm', 'e', ' ', ' ', ' ', ' ', ' ', ' ', 0x00, 0x1B, 0x00,
                    0x40, 0x00, 0x80}),
         3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block.size());
        setArena(0x800);
        pc::pokeWord(ARENA_START, RECORD_PREV_PARAGRAPHS, 0x1234);
        ASSERT_EQ(readScript(blockScript(c.block)), TAPE_OK);
        expectStored(c.block, c.paragraphs, c.tailBytes);
        EXPECT_EQ(pc::peekWord(ARENA_START, RECORD_PREV_PARAGRAPHS), 0x1234) << "left alone";
    }
}

TEST_F(ReaderTest, PilotNeedsFiveHundredConsecutivePeriodsOfAtLeastTheMinimum) {
    std::vector<Step> steps;
    addPilot(steps, PILOT_RUN - 1);
    steps.push_back(period(1194)); // starts the count again
    addPilot(steps, PILOT_RUN - 1);
    steps.push_back(period(1195)); // the 500th: the search ends
    addSync(steps);
    addByte(steps, 0x42);
    ASSERT_EQ(readScript(steps), TAPE_BAD_BLOCK); // 0x42 alone: XOR not 0, but read as data
    EXPECT_EQ(source->played(), source->total());
    EXPECT_EQ(pc::borderColour(), 0x42);

    // One pilot period fewer: still searching when the sync and the byte have gone by, it waits
    // on through the silence until Esc.
    steps.erase(steps.begin() + PILOT_RUN);
    steps.push_back(esc());
    EXPECT_EQ(readScript(steps), TAPE_ABORTED);
    EXPECT_EQ(source->played(), source->total());
}

TEST_F(ReaderTest, PeriodOfOneMinimumIsAOneBitAndOneTickLessAZero) {
    const uint16_t one = NORMAL_TIMING.ONE_MIN_PERIOD;
    std::vector<Step> steps;
    addPilot(steps, PILOT_RUN);
    addSync(steps);
    for (int byte = 0; byte < 2; ++byte) {
        addByte(steps, 0xA5, uint16_t(one - 1), one);
    }
    ASSERT_EQ(readScript(steps), TAPE_OK);
    expectStored({0xA5, 0xA5}, 2, 2);
}

TEST_F(ReaderTest, TurboThresholds) {
    turboMode = 0xFF;
    const TapeTiming& t = TURBO_TIMING;
    std::vector<Step> steps;
    steps.push_back(period(uint16_t(t.PILOT_MIN_PERIOD - 1)));
    addPilot(steps, PILOT_RUN, t.PILOT_MIN_PERIOD);
    steps.push_back(half(uint16_t(t.SYNC_MAX_HALF + 1))); // too long for a sync half
    steps.push_back(half(t.SYNC_MAX_HALF));
    steps.push_back(half(uint16_t(t.SYNC_MAX_HALF + 100)));
    addByte(steps, 0x3C, uint16_t(t.ONE_MIN_PERIOD - 1), t.ONE_MIN_PERIOD);
    addByte(steps, 0x3C, 300, 600);
    ASSERT_EQ(readScript(steps), TAPE_OK);
    expectStored({0x3C, 0x3C}, 2, 2);
}

TEST_F(ReaderTest, SyncHalfLongerThanItsMaximumIsNotTheSync) {
    std::vector<Step> steps;
    addPilot(steps, PILOT_RUN);
    steps.push_back(half(uint16_t(NORMAL_TIMING.SYNC_MAX_HALF + 1)));
    steps.push_back(half(NORMAL_TIMING.SYNC_MAX_HALF));
    steps.push_back(half(700));
    addByte(steps, 0x81);
    addByte(steps, 0x81);
    ASSERT_EQ(readScript(steps), TAPE_OK);
    expectStored({0x81, 0x81}, 2, 2);
}

TEST_F(ReaderTest, SilenceAfterThePilotIsABadBlockWithoutAByte) {
    std::vector<Step> steps;
    addPilot(steps, PILOT_RUN);
    EXPECT_EQ(readScript(steps), TAPE_BAD_BLOCK);
    EXPECT_EQ(pc::borderColour(), 0x00);
    EXPECT_EQ(pc::peekByte(ARENA_START, RECORD_MARK), 0x00) << "control paragraph as it was";
    EXPECT_FALSE(pc::interruptsEnabled()) << "left for the error report";
}

TEST_F(ReaderTest, SilenceInTheMiddleOfAByteDropsIt) {
    pc::pokeByte(ARENA_START + 1, 2, 0xEE);
    std::vector<Step> steps = blockScript({0x12, 0x12});
    steps.push_back(period(1150));
    steps.push_back(period(1150));
    steps.push_back(period(1150));
    ASSERT_EQ(readScript(steps), TAPE_OK);
    expectStored({0x12, 0x12}, 2, 2);
    EXPECT_EQ(pc::peekByte(ARENA_START + 1, 2), 0xEE) << "the partial byte is not stored";
}

TEST_F(ReaderTest, BadCheckByteLeavesTheBorderAtTheRunningXor) {
    EXPECT_EQ(readScript(blockScript({0x00, 0x5A, 0x01})), TAPE_BAD_BLOCK);
    EXPECT_EQ(pc::borderColour(), 0x5B);
    EXPECT_EQ(pc::peekWord(ARENA_START, RECORD_PARAGRAPHS), 0x0000);
}

TEST_F(ReaderTest, EscInEachPhaseAbortsWithTheBorderWhereItWas) {
    struct Case {
        const char* phase;
        std::vector<Step> steps;
        uint8_t border;
    };
    std::vector<Step> pilot, sync, data;
    addPilot(pilot, 3);
    pilot.push_back(esc());
    pilot.push_back(period(900)); // not pilot: no flash, then Esc is seen
    addPilot(sync, PILOT_RUN);
    sync.push_back(esc());
    sync.push_back(half(800)); // a long half flashes once (0x3F ^ 0x36), then Esc
    sync.push_back(half(900));
    addPilot(data, PILOT_RUN);
    addSync(data);
    addByte(data, 0x01);
    data.insert(data.end() - 1, esc()); // down during the first byte: seen before the second
    addByte(data, 0x01);
    Case cases[] = {{"pilot", pilot, 0x24}, {"sync", sync, 0x09}, {"data", data, 0x19}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.phase);
        pc::releaseKey(pc::SCAN_ESC);
        EXPECT_EQ(readScript(c.steps), TAPE_ABORTED);
        EXPECT_EQ(pc::borderColour(), c.border);
        EXPECT_EQ(pc::peekByte(ARENA_START, RECORD_MARK), 0x00);
        EXPECT_FALSE(pc::interruptsEnabled());
        pc::enableInterrupts();
    }
}

// Processor time this thread spent in its own code, in microseconds: unlike the wall clock it does
// not run on while a loaded machine runs other work, so gaps measured in it are the program's own.
// The kernel's share is left out: filling the page cache for the sparse test file costs it up to
// 35 ms in one read on a busy machine, and that is the fixture's, not the reader's.
uint64_t threadCpuMicros() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return uint64_t(usage.ru_utime.tv_sec) * 1000000 + uint64_t(usage.ru_utime.tv_usec);
}

// Keeps the longest stretch of processor time between two pumps; presses Esc once the input has
// played past a tape position.
class PumpGapFrontEnd : public pc::FrontEnd {
  public:
    void pump() override {
        uint64_t cpu = threadCpuMicros();
        longestGapMicros = std::max(longestGapMicros, cpu - lastMicros);
        lastMicros = cpu;
        ++pumps;
        if (!escPressed && pc::tapeInputPosition() > escAtTapeTick) {
            pc::pressKey(27, pc::SCAN_ESC, 60000);
            escPressed = true;
        }
    }
    void waitForKey() override { throw pc::KeyWaitStarved(); }
    uint64_t lastMicros = threadCpuMicros();
    uint64_t longestGapMicros = 0;
    uint64_t escAtTapeTick = 0;
    unsigned pumps = 0;
    bool escPressed = false;
};

TEST_F(ReaderTest, ALongSilentInputIsReadInShortStepsThatLetKeysIn) {
    // A WAV file of 300 MB of digital silence (an hour of tape), sparse on disk; reading it
    // all takes seconds. The reader waits for a pilot while the front end is pumped between
    // short reads, so Esc after two minutes of tape ends it at once.
    test::TempDir dir;
    const std::string path = dir.file("silence.wav");
    const uint32_t dataBytes = 300u * 1000 * 1000;
    {
        std::vector<uint8_t> header;
        auto put = [&header](const char* text, uint32_t value, int bytes) {
            header.insert(header.end(), text, text + std::strlen(text));
            for (int i = 0; i < bytes; ++i) {
                header.push_back(uint8_t(value >> (8 * i)));
            }
        };
        put("RIFF", 36 + dataBytes, 4);
        put("WAVEfmt ", 16, 4);
        put("", 1, 2);     // PCM
        put("", 1, 2);     // mono
        put("", 44100, 4); // rate
        put("", 88200, 4); // bytes a second
        put("", 2, 2);     // block
        put("", 16, 2);    // bits
        put("data", dataBytes, 4);
        test::writeFile(path, header);
        ASSERT_EQ(truncate(path.c_str(), off_t(header.size() + dataBytes)), 0);
    }
    std::string error;
    auto input = pc::openTapeInput(path, error);
    ASSERT_TRUE(input) << error;
    pc::setTapeSource(std::move(input));
    PumpGapFrontEnd gaps;
    gaps.escAtTapeTick = 2 * 60 * uint64_t(pc::PIT_HZ);
    pc::setFrontEnd(&gaps);
    EXPECT_EQ(readTapeBlock(TAPE_MODE_LOAD), TAPE_ABORTED);
    pc::setFrontEnd(&endOfTape);
    EXPECT_TRUE(gaps.escPressed);
    EXPECT_LT(pc::tapeInputPosition(), 3 * 60 * uint64_t(pc::PIT_HZ)) << "Esc was seen late";
    EXPECT_GT(gaps.pumps, 3u);
    // Well within the 100 ms of real time in which a person's Esc must be seen. Under the
    // sanitizers (the reference build, port by port) the reader's own time between pumps is some
    // 40 ms, and the file's three readings, read in threads beside it through the same
    // instrumented code, lengthen it by up to another 15 ms on a busy machine: there the bound is
    // the 100 ms itself.
#if defined(__SANITIZE_ADDRESS__)
    constexpr uint64_t LONGEST_GAP_MICROS = 100000;
#else
    constexpr uint64_t LONGEST_GAP_MICROS = 50000;
#endif
    EXPECT_LT(gaps.longestGapMicros, LONGEST_GAP_MICROS);
}

TEST_F(ReaderTest, VerifyComparesWithTheRecord) {
    const std::vector<uint8_t> block = {0x10, 0x20, 0x30, 0x00}; // XOR 0
    struct Case {
        const char* what;
        std::vector<uint8_t> tape;
        uint16_t result;
        uint8_t markAfter;
    } cases[] = {
        {"same", block, TAPE_OK, 0x00},
        {"shorter, good check", {0x10, 0x20, 0x30}, TAPE_BAD_BLOCK, 0xFF},
        {"longer, matching what follows",
         {0x10, 0x20, 0x30, 0x00, 0x00, 0x00},
         TAPE_BAD_BLOCK,
         0xFF},
        {"differing byte", {0x10, 0x21, 0x31, 0x00}, TAPE_MISMATCH, 0xFF},
        {"bad check", {0x10, 0x20, 0x30, 0x01}, TAPE_MISMATCH, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putRecord(ARENA_START, block);
        pc::pokeByte(ARENA_START + 1, 4, 0x00);
        pc::pokeByte(ARENA_START + 1, 5, 0x00);
        EXPECT_EQ(readScript(blockScript(c.tape), TAPE_MODE_VERIFY), c.result);
        EXPECT_EQ(pc::peekByte(ARENA_START, RECORD_MARK), c.markAfter);
        EXPECT_EQ(recordBlock(ARENA_START), block) << "verify never writes the block";
        if (c.tape[1] != block[1]) {
            EXPECT_LT(source->played(), source->total()) << "stops at the differing byte";
        }
        pc::enableInterrupts();
    }
}

TEST_F(ReaderTest, LoadNeverStoresAtTheArenaLimit) {
    // Three paragraphs: the control paragraph and two of block bytes.
    setArena(3);
    for (int k = 0; k < 16; ++k) {
        pc::pokeByte(ARENA_START + 3, uint16_t(k), 0xEE);
    }
    std::vector<uint8_t> block(39, 0x77);
    block = withCheck(block);
    ASSERT_EQ(readScript(blockScript(block)), TAPE_OK);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(pc::peekByte(ARENA_START + 3, uint16_t(k)), 0xEE);
    }
    // Reported as reaching the limit, so that appending refuses it.
    EXPECT_GE(uint32_t(ARENA_START) + pc::peekWord(ARENA_START, RECORD_PARAGRAPHS), arenaLimit);

    // A block that fills the two paragraphs exactly is stored whole and still does not fit.
    setArena(3);
    block = withCheck(std::vector<uint8_t>(31, 0x66));
    ASSERT_EQ(readScript(blockScript(block)), TAPE_OK);
    EXPECT_EQ(pc::peekWord(ARENA_START, RECORD_PARAGRAPHS), 4);
    EXPECT_EQ(pc::peekWord(ARENA_START, RECORD_TAIL_BYTES), 0);
    EXPECT_EQ(pc::peekByte(ARENA_START + 3, 0), 0xEE);
}

TEST_F(ReaderTest, VerifyBeyondTheArenaLimitIsABadBlock) {
    setArena(3);
    putRecord(ARENA_START, withCheck({0x01, 0x02}));
    std::vector<uint8_t> tape = withCheck(std::vector<uint8_t>(47, 0x00));
    tape[0] = 0x01;
    tape[1] = 0x02;
    tape[2] = 0x03;
    tape = withCheck(std::vector<uint8_t>(tape.begin(), tape.end() - 1));
    // The arena's bytes behind the record match the tape up to the limit.
    for (uint32_t k = 3; k < 32; ++k) {
        pc::pokeByte(uint16_t(ARENA_START + 1 + k / 16), uint16_t(k % 16), tape[k]);
    }
    pc::pokeByte(ARENA_START + 3, 0, 0x99); // beyond the limit: never compared
    EXPECT_EQ(readScript(blockScript(tape), TAPE_MODE_VERIFY), TAPE_BAD_BLOCK);
    EXPECT_EQ(pc::peekByte(ARENA_START, RECORD_MARK), MARKED);
}

} // namespace
} // namespace tapetest
