// The tape tests' fixture: a virtual PC with the parallel port captured and a small arena, a
// source that plays periods exactly as the reader measures them, a plain edge-list source and a
// sink that keeps the output's level changes.
#pragma once

#include "platform/deck/deck.h"
#include "support/pc_test.h"
#include "tape/timing.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace tapetest {

// The access pattern of the timing primitives, in ticks: a poll of waitEdge is a readTimerCount
// (TIMER_READ_TICKS) and one status read.
constexpr int EDGE_POLL_TICKS = TIMER_READ_TICKS + pc::PORT_ACCESS_TICKS;
// From the latch of a poll to its status read.
constexpr int LATCH_TO_STATUS_TICKS = 2 * (IO_RECOVERY_TICKS + pc::PORT_ACCESS_TICKS) + 1;

// One step of a scripted input, in the reader's own terms (ticks elapsed since its last restart,
// as latched by the poll that sees the edge).
struct Step {
    enum Kind { PERIOD, HALF, ESC } kind;
    uint16_t ticks;
};
Step period(uint16_t ticks); // a full period measurePeriod returns as exactly `ticks`
Step half(uint16_t ticks);   // one edge that waitEdge returns as exactly `ticks`
Step esc();                  // Esc goes down (port 0x60) at the next status read

// A source that watches channel 2 at every status read and changes its level so that the
// reader's polls see each edge at exactly the scripted elapsed time. Where the next poll would
// land past the scripted time, the read that comes before it is stretched by wait states (as a
// slow ISA card does), so that the poll after it lands exactly. After the last step the level
// stays as it is.
class ScriptedSource : public pc::TapeSource {
  public:
    explicit ScriptedSource(std::vector<Step> steps, bool initialLevel = false);
    pc::TapeSpan spanAt(uint64_t tapeTick) override;
    bool endedAt(uint64_t tapeTick) override;
    size_t played() const { return index_; }
    size_t total() const { return steps_.size(); }
    bool missed() const { return missed_; } // a poll came after a scripted time
    // The reader still read on a second after the script had ended: Esc was pressed to end the
    // call (a reader that waits for ever would otherwise hang the test).
    bool overran() const { return overran_; }

  private:
    void target(int latched, int wanted);
    std::vector<Step> steps_;
    size_t index_ = 0;
    bool level_;
    bool firstEdgeDone_ = false;
    bool missed_ = false;
    bool overran_ = false;
    uint64_t endedAtTick_ = 0;
};

struct Edge {
    uint64_t tick;
    bool high;
};
// A run of constant output level between two edges.
struct LevelRun {
    bool high;
    uint64_t ticks;
};

class RecordingSink : public pc::TapeSink {
  public:
    void setLevel(uint64_t tick, bool high) override;
    void finish(uint64_t) override {}
    std::vector<Edge> edges;
    // Runs between consecutive edges.
    std::vector<LevelRun> runs() const;
    // Called after the edge with this index (from 0) has been recorded.
    size_t callAtEdge = SIZE_MAX;
    std::function<void()> callback;
};

// Scripted signals: pilot periods, the sync pulse, the bits of bytes, MSB first.
void addPilot(std::vector<Step>& steps, int periods, uint16_t ticks = 1400);
void addSync(std::vector<Step>& steps);
void addByte(std::vector<Step>& steps, uint8_t byte, uint16_t zero = 600, uint16_t one = 1150);
std::vector<Step> blockScript(const std::vector<uint8_t>& bytes);

// The block with its check byte appended (XOR of all bytes 0).
std::vector<uint8_t> withCheck(std::vector<uint8_t> bytes);

// The tests' front end, which also presses Esc once a tape input has played to its end a second
// ago (a reader waiting on it would otherwise wait for ever) and counts how often it had to.
class EndOfTapeFrontEnd : public test::TestFrontEnd {
  public:
    uint64_t nextEventTick() override;
    void pump() override;
    unsigned escPresses = 0;

  private:
    uint64_t endedSince_ = 0;
};

class TapeTest : public test::PcTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    EndOfTapeFrontEnd endOfTape;
    // A small arena: [ARENA_START, arenaLimit), empty.
    void setArena(uint16_t paragraphs);
    ScriptedSource* play(std::vector<Step> steps);
    RecordingSink* record();
    // Builds a record at a paragraph: control fields from the block's length, then the bytes.
    void putRecord(uint16_t at, const std::vector<uint8_t>& block, uint8_t mark = 0xFF);
    static std::vector<uint8_t> recordBlock(uint16_t at);

    static constexpr uint16_t ARENA_START = 0x1000;
};

} // namespace tapetest
