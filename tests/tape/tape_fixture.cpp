/*
 * Lets tests play scripted signals to the tape reader and look at what the writer puts out.
 * Helpers turn bytes into steps; play installs a ScriptedSource, which follows the reader's own
 * timer at each status read and changes the level when a step's time has come, and record installs
 * a sink that lists the edges. Both return a plain pointer to an object they have given away, good
 * no longer than it stays installed. Meanwhile EndOfTapeFrontEnd breaks off a read that waits on
 * an ended tape, which TearDown reports as a failure.
 */
#include "tape_fixture.h"

#include "catalogue/arena.h"
#include "platform/deck/deck.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "platform/pc/pit.h"
#include "support/tape_loads.h"

#include <memory>
#include <utility>

namespace tapetest {

Step period(uint16_t ticks) {
    return Step{Step::PERIOD, ticks};
}
Step half(uint16_t ticks) {
    return Step{Step::HALF, ticks};
}
Step esc() {
    return Step{Step::ESC, 0};
}

ScriptedSource::ScriptedSource(std::vector<Step> steps, bool initialLevel)
    : steps_(std::move(steps)), level_(initialLevel) {}

pc::TapeSpan ScriptedSource::spanAt(uint64_t tapeTick) {
    // Channel 2 counts down from 0 after a restart, so 65536 less the count is the time elapsed: a
    // count of 65526 gives 10.
    const int elapsed = uint16_t(0x10000 - pc::pitChannel2Count());
    const int latched = elapsed - LATCH_TO_STATUS_TICKS; // negative: a sample right after a restart
    while (index_ < steps_.size() && steps_[index_].kind == Step::ESC) {
        pc::pressKey(27, pc::SCAN_ESC, 1000000);
        ++index_;
    }
    if (index_ >= steps_.size()) {
        if (endedAtTick_ == 0) {
            // The + 1 keeps 0 free to mean that the script has not ended, even at tick 0.
            endedAtTick_ = tapeTick + 1;
        } else if (!overran_ && tapeTick > endedAtTick_ + pc::PIT_HZ) {
            overran_ = true;
            pc::pressKey(27, pc::SCAN_ESC, 1000000);
        }
    }
    if (index_ < steps_.size() && latched >= 0) {
        const Step& step = steps_[index_];
        if (step.kind == Step::PERIOD && !firstEdgeDone_) {
            // Only the whole period is exact: its first edge comes at the first poll from the
            // middle on, and target places the second.
            if (latched >= step.ticks / 2) {
                level_ = !level_;
                firstEdgeDone_ = true;
            }
        } else {
            target(latched, step.ticks);
        }
    }
    return pc::TapeSpan{level_, tapeTick + 1}; // asked again at the next read
}

void ScriptedSource::target(int latched, int wanted) {
    if (latched >= wanted) {
        missed_ = missed_ || latched > wanted;
        level_ = !level_;
        firstEdgeDone_ = false;
        ++index_;
        return;
    }
    const int gap = wanted - latched; // the next poll latches EDGE_POLL_TICKS later
    // At a gap of EDGE_POLL_TICKS + 3 the next poll would come 3 ticks early and the one after it
    // too late, so this read is stretched by 3. A larger gap is left to a later poll.
    if (gap >= EDGE_POLL_TICKS && gap < 2 * EDGE_POLL_TICKS) {
        pc::advanceTicks(uint64_t(gap - EDGE_POLL_TICKS)); // wait states on this read
    }
}

bool ScriptedSource::endedAt(uint64_t) {
    return index_ >= steps_.size();
}

void RecordingSink::setLevel(uint64_t tick, bool high) {
    edges.push_back(Edge{tick, high});
    // By default callAtEdge + 1 wraps to 0, which no size matches after the push.
    if (callback && edges.size() == callAtEdge + 1) {
        callback();
    }
}

std::vector<LevelRun> RecordingSink::runs() const {
    std::vector<LevelRun> out;
    for (size_t i = 1; i < edges.size(); ++i) {
        out.push_back(LevelRun{edges[i - 1].high, edges[i].tick - edges[i - 1].tick});
    }
    return out;
}

void addPilot(std::vector<Step>& steps, int periods, uint16_t ticks) {
    for (int i = 0; i < periods; ++i) {
        steps.push_back(period(ticks));
    }
}

void addSync(std::vector<Step>& steps) {
    steps.push_back(half(200));
    steps.push_back(half(420));
}

void addByte(std::vector<Step>& steps, uint8_t byte, uint16_t zero, uint16_t one) {
    for (uint8_t mask = 0x80; mask != 0; mask >>= 1) {
        steps.push_back(period((byte & mask) != 0 ? one : zero));
    }
}

std::vector<Step> blockScript(const std::vector<uint8_t>& bytes) {
    std::vector<Step> steps;
    addPilot(steps, PILOT_RUN);
    addSync(steps);
    for (uint8_t b : bytes) {
        addByte(steps, b);
    }
    return steps;
}

std::vector<uint8_t> withCheck(std::vector<uint8_t> bytes) {
    uint8_t check = 0;
    for (uint8_t b : bytes) {
        check ^= b;
    }
    bytes.push_back(check);
    return bytes;
}

uint64_t EndOfTapeFrontEnd::nextEventTick() {
    return pc::now() + pc::PIT_HZ / 4;
}

void EndOfTapeFrontEnd::pump() {
    if (pc::interruptsEnabled() || !pc::tapeSource() || !pc::tapeInputEnded()) {
        // Each of these conditions starts the wait afresh, so only an unbroken second past the
        // tape's end leads to an Esc.
        endedSince_ = 0;
        return;
    }
    if (endedSince_ == 0) {
        endedSince_ = pc::now();
    } else if (pc::now() - endedSince_ > pc::PIT_HZ && pc::keyboardPort() != pc::SCAN_ESC) {
        pc::pressKey(27, pc::SCAN_ESC, 1000000);
        ++escPresses;
    }
}

void TapeTest::SetUp() {
    PcTest::SetUp();
    pc::setFrontEnd(&endOfTape);
    captureParallelPort();
    setArena(0x800);
}

void TapeTest::TearDown() {
    EXPECT_EQ(endOfTape.escPresses, 0u) << "a read waited on a tape that had ended";
    PcTest::TearDown();
}

void TapeTest::setArena(uint16_t paragraphs) {
    arenaStart = ARENA_START;
    arenaLimit = uint16_t(ARENA_START + paragraphs);
    endMarker = ARENA_START;
    currentRecord = ARENA_START;
}

ScriptedSource* TapeTest::play(std::vector<Step> steps) {
    auto source = std::make_unique<ScriptedSource>(std::move(steps));
    ScriptedSource* raw = source.get();
    pc::setTapeSource(std::move(source));
    return raw;
}

RecordingSink* TapeTest::record() {
    auto sink = std::make_unique<RecordingSink>();
    RecordingSink* raw = sink.get();
    pc::setTapeSink(std::move(sink));
    return raw;
}

void TapeTest::putRecord(uint16_t at, const std::vector<uint8_t>& block, uint8_t mark) {
    const uint32_t n = uint32_t(block.size());
    pc::pokeByte(at, RECORD_MARK, mark);
    // One paragraph for the control fields, the full ones, and one for the tail that is there even
    // when empty: 19 bytes give 3 paragraphs and a tail of 3, 32 bytes give 4 and 0.
    pc::pokeWord(at, RECORD_PARAGRAPHS, uint16_t(2 + n / 16));
    pc::pokeWord(at, RECORD_TAIL_BYTES, uint16_t(n % 16));
    for (uint32_t k = 0; k < n; ++k) {
        pc::pokeByte(uint16_t(at + 1 + k / 16), uint16_t(k % 16), block[k]);
    }
}

std::vector<uint8_t> TapeTest::recordBlock(uint16_t at) {
    return test::recordBytes(at);
}

} // namespace tapetest
