// The fast-forward of the polling loops against the port-by-port path: the same tapes, keys and
// blocks through both give the same results, tick for tick.
#include "tape_fixture.h"

#include "catalogue/arena.h"
#include "platform/deck/cable/port.h"
#include "platform/deck/deck.h"
#include "platform/deck/open.h"
#include "platform/deck/source/image_source.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "platform/pc/polling.h"
#include "platform/pc/ports.h"
#include "platform/pc/vga.h"
#include "support/tape_signals.h"
#include "tape/reader.h"
#include "tape/writer.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace tapetest {
namespace {

// A front end that acts on the virtual clock only: each event at its tick (the clock's slow path
// runs there), whatever real time the run takes.
class ScheduledFrontEnd : public test::TestFrontEnd {
  public:
    struct Event {
        uint64_t tick;
        uint8_t scanCode;
        bool press;
    };
    std::vector<Event> events;
    // The ticks at which the events came, and at which the front end was pumped for the beat it
    // asks for every BEAT_TICKS.
    std::vector<uint64_t> fired;
    std::vector<uint64_t> beats;
    static constexpr uint64_t BEAT_TICKS = 1009;
    bool beating = true;
    uint64_t nextEventTick() override {
        uint64_t next = next_ < events.size() ? events[next_].tick : UINT64_MAX;
        return beating ? std::min(next, nextBeat_) : next;
    }
    void pump() override {
        if (beating && pc::now() >= nextBeat_) {
            beats.push_back(pc::now());
            nextBeat_ = pc::now() + BEAT_TICKS;
        }
        while (next_ < events.size() && events[next_].tick <= pc::now()) {
            const Event& e = events[next_++];
            fired.push_back(pc::now());
            if (e.press) {
                pc::pressKey(e.scanCode == pc::SCAN_ESC ? 27 : ' ', e.scanCode, 10000000);
            } else {
                pc::releaseKey(e.scanCode);
            }
        }
    }

  private:
    size_t next_ = 0;
    uint64_t nextBeat_ = BEAT_TICKS;
};

using Event = ScheduledFrontEnd::Event;

// Taps a port: every access through its handler is logged with its tick, and passed on.
struct PortTap {
    pc::PortHandler original;
    std::vector<uint64_t>* log;
    static uint8_t read(void* context, uint16_t port) {
        auto* tap = static_cast<PortTap*>(context);
        uint8_t value = tap->original.read ? tap->original.read(tap->original.context, port) : 0xFF;
        tap->log->push_back(pc::now() << 9 | uint64_t(value));
        return value;
    }
    static void write(void* context, uint16_t port, uint8_t value) {
        auto* tap = static_cast<PortTap*>(context);
        tap->log->push_back(pc::now() << 9 | 0x100 | uint64_t(value));
        if (tap->original.write) {
            tap->original.write(tap->original.context, port, value);
        }
    }
};

struct Scenario {
    const char* what;
    std::function<std::unique_ptr<pc::TapeSource>()> source; // reads when set, else writes
    std::vector<std::vector<uint8_t>> blocks;                // what is read, or what is written
    uint8_t turbo = 0x00;
    std::vector<Event> events;
    std::vector<uint16_t> expected; // what the calls return
    bool paced = false;
    bool cable = false; // through the simulated parallel cable, on a stepped line clock
    // The ports tapped and the front end pumped every BEAT_TICKS; without, the search for a
    // pilot may pass whole repeats of itself at once (which a tap or a beat would see).
    bool observed = true;
    uint64_t repeatsAtLeast = 0; // ticks the fast path must pass in whole repeats
};

// A line clock for the cable that moves by a microsecond at every reading: the same run reads it
// the same number of times, so its times are those of the run.
uint64_t steppedLineNanos = 0;
uint64_t steppedLine() {
    return steppedLineNanos += 1000;
}

// Everything a run shows: what each call returned and when it returned, the blocks read, the
// edges written, the border and the final clock.
struct Trace {
    std::vector<uint16_t> results;
    std::vector<uint64_t> returnTicks;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint64_t> edgeTicks;
    // Every access to port 0x61 (the timer's restarts), 0x60 (the Esc tests) and 0x3C0 (the
    // border), and the ticks at which the front end's events came.
    std::vector<uint64_t> restarts, keyboard, border;
    std::vector<uint64_t> eventTicks, beatTicks;
    uint64_t borderChanges = 0;
    uint8_t borderColour = 0;
    uint64_t finalTick = 0;
    uint64_t skipped = 0;
    uint64_t skippedRepeats = 0;
    uint64_t lineNanos = 0;
};

class PollingTest : public TapeTest {
  protected:
    Trace run(const Scenario& s, bool fast) {
        pc::MachineConfig machine = config;
        machine.fastPolling = fast;
        resetWith(machine);
        captureParallelPort();
        setArena(0x800);
        ScheduledFrontEnd keys;
        keys.events = s.events;
        keys.beating = s.observed;
        pc::setFrontEnd(&keys);
        turboMode = s.turbo;
        RecordingSink* sink = nullptr;
        if (s.cable) {
            steppedLineNanos = 1000000000;
            pc::setLineClock(steppedLine);
            auto output = std::make_unique<RecordingSink>();
            sink = output.get();
            pc::setParallelCable(
                pc::makeSimulatedCable(s.source ? s.source() : nullptr, std::move(output)));
        } else {
            sink = record();
        }
        pc::setPacedByDevice(s.paced);
        Trace t;
        PortTap taps[] = {{pc::bus::handlers[0x61], &t.restarts},
                          {pc::bus::handlers[0x60], &t.keyboard},
                          {pc::bus::handlers[0x3C0], &t.border}};
        for (PortTap& tap : taps) {
            const uint16_t port = tap.log == &t.restarts   ? 0x61
                                  : tap.log == &t.keyboard ? 0x60
                                                           : 0x3C0;
            if (s.observed) {
                pc::attachPort(port, pc::PortHandler{PortTap::read, PortTap::write, &tap});
            }
        }
        const uint64_t skippedBefore = pc::skippedPolls();
        const uint64_t repeatsBefore = pc::skippedRepeats();
        if (s.source) {
            if (!s.cable) {
                pc::setTapeSource(s.source());
            }
            for (size_t i = 0; i <= s.blocks.size(); ++i) {
                currentRecord = uint16_t(ARENA_START + 0x10);
                uint16_t result = readTapeBlock(TAPE_MODE_LOAD);
                t.results.push_back(result);
                t.returnTicks.push_back(pc::now());
                if (result == TAPE_ABORTED) {
                    break;
                }
                if (result == TAPE_OK) {
                    t.blocks.push_back(recordBlock(currentRecord));
                }
            }
        } else {
            for (const auto& block : s.blocks) {
                putRecord(ARENA_START, block);
                currentRecord = ARENA_START;
                t.results.push_back(writeTapeBlock());
                t.returnTicks.push_back(pc::now());
                pc::enableInterrupts();
            }
        }
        for (const Edge& e : sink->edges) {
            t.edgeTicks.push_back(e.tick * 2 + (e.high ? 1 : 0));
        }
        t.eventTicks = keys.fired;
        t.beatTicks = keys.beats;
        t.borderChanges = pc::borderChanges();
        t.borderColour = pc::borderColour();
        t.finalTick = pc::now();
        t.skipped = pc::skippedPolls() - skippedBefore;
        t.skippedRepeats = pc::skippedRepeats() - repeatsBefore;
        t.lineNanos = steppedLineNanos;
        if (s.cable) {
            pc::setParallelCable(nullptr);
            pc::setLineClock(nullptr);
        }
        pc::setPacedByDevice(false);
        pc::setFrontEnd(nullptr);
        pc::detachAllPorts();
        return t;
    }

    void expectSame(const Scenario& s) {
        SCOPED_TRACE(s.what);
        Trace reference = run(s, false);
        Trace fast = run(s, true);
        EXPECT_EQ(reference.skipped, 0u);
        EXPECT_GT(fast.skipped, 1000u) << "the fast path was not taken";
        EXPECT_EQ(reference.skippedRepeats, 0u);
        EXPECT_GE(fast.skippedRepeats, s.repeatsAtLeast) << "the repeats were not skipped";
        EXPECT_EQ(reference.results, s.expected);
        EXPECT_EQ(fast.results, reference.results);
        EXPECT_EQ(fast.returnTicks, reference.returnTicks);
        EXPECT_EQ(fast.blocks, reference.blocks);
        EXPECT_EQ(fast.edgeTicks.size(), reference.edgeTicks.size());
        EXPECT_TRUE(fast.edgeTicks == reference.edgeTicks) << "the written edges differ";
        EXPECT_TRUE(fast.restarts == reference.restarts) << "the timer's restarts differ";
        EXPECT_TRUE(fast.keyboard == reference.keyboard) << "the Esc tests differ";
        EXPECT_TRUE(fast.border == reference.border) << "the border writes differ";
        EXPECT_EQ(fast.eventTicks, reference.eventTicks);
        EXPECT_EQ(fast.eventTicks.size(), s.events.size());
        EXPECT_TRUE(fast.beatTicks == reference.beatTicks) << "the front end was pumped apart";
        EXPECT_EQ(fast.borderChanges, reference.borderChanges);
        EXPECT_EQ(fast.borderColour, reference.borderColour);
        EXPECT_EQ(fast.finalTick, reference.finalTick);
        if (s.cable) {
            EXPECT_EQ(fast.lineNanos, reference.lineNanos) << "the line was read apart";
        }
    }
};

constexpr uint64_t SECOND = pc::PIT_HZ;

std::vector<uint8_t> randomBytes(size_t length, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) {
        b = uint8_t(random());
    }
    return bytes;
}

// A header and a data block with the ROM's timing.
std::vector<std::vector<uint8_t>> romBlocks() {
    return {test::headerBlock("poll", 300), test::spectrumBlock(0xFF, randomBytes(300, 5))};
}

std::vector<uint64_t> imageEdges(const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<uint8_t> image = test::makeTapeImage(blocks, test::ImageFormat::TZX, 500);
    std::string error;
    auto source = pc::openImageTapeSource(image.data(), image.size(), "poll.tzx", error);
    EXPECT_TRUE(source) << error;
    return source ? test::collectEdges(*source) : std::vector<uint64_t>{};
}

std::function<std::unique_ptr<pc::TapeSource>()> edgesOf(std::vector<uint64_t> edges) {
    return [edges] { return std::make_unique<test::EdgeListSource>(edges); };
}

// The writer's own signal for the blocks at turbo speed, as edge times from 1000 on.
std::vector<uint64_t> turboWriterEdges(const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<uint64_t> edges;
    pc::MachineConfig machine;
    machine.realTimeDelays = false;
    machine.fastPolling = false;
    pc::resetMachine(machine);
    captureParallelPort();
    turboMode = 0xFF;
    auto owned = std::make_unique<RecordingSink>();
    RecordingSink* sink = owned.get();
    pc::setTapeSink(std::move(owned));
    for (const auto& block : blocks) {
        pc::pokeByte(0x1000, 0, 0xFF);
        pc::pokeWord(0x1000, 1, uint16_t(2 + block.size() / 16));
        pc::pokeWord(0x1000, 3, uint16_t(block.size() % 16));
        for (size_t k = 0; k < block.size(); ++k) {
            pc::pokeByte(uint16_t(0x1001 + k / 16), uint16_t(k % 16), block[k]);
        }
        currentRecord = 0x1000;
        EXPECT_EQ(writeTapeBlock(), TAPE_OK);
    }
    const uint64_t first = sink->edges.front().tick;
    for (const Edge& e : sink->edges) {
        edges.push_back(e.tick - first + 1000);
    }
    turboMode = 0x00;
    return edges;
}

TEST_F(PollingTest, ReadsAreTheSameTickForTick) {
    const auto blocks = romBlocks();
    const std::vector<uint64_t> edges = imageEdges(blocks);
    ASSERT_FALSE(edges.empty());
    const uint64_t end = edges.back();
    // The first block's pilot, and its data, in tape time.
    const uint64_t pilot = edges[2000];
    const uint64_t data = edges[test::ROM_HEADER_PILOT_PULSES + 40];
    const Event escAfterEnd{end + 2 * SECOND, pc::SCAN_ESC, true};

    std::vector<uint8_t> image = test::makeTapeImage(blocks, test::ImageFormat::TAP);
    auto tap = [image] {
        std::string error;
        return pc::openImageTapeSource(image.data(), image.size(), "poll.tap", error);
    };
    std::vector<uint64_t> cut(edges.begin(),
                              edges.begin() + long(test::ROM_HEADER_PILOT_PULSES + 19 * 8));
    const auto turboBlocks = std::vector<std::vector<uint8_t>>{
        withCheck({0x00, 0x03, 'T', 'U', 'R', 'B', 'O'}), withCheck(randomBytes(200, 9))};
    const std::vector<uint64_t> turbo = turboWriterEdges(turboBlocks);

    test::TempDir dir;
    auto audio = [&](const char* name, auto change) {
        test::Degradation how;
        change(how);
        const std::string path = dir.file(name);
        test::renderEdgesToAudio(path, edges, how);
        return [path] {
            std::string error;
            auto source = pc::openTapeInput(path, error);
            EXPECT_TRUE(source) << error;
            return source;
        };
    };

    const Scenario scenarios[] = {
        {"a TAP image", tap, blocks, 0x00, {escAfterEnd}, {TAPE_OK, TAPE_OK, TAPE_ABORTED}},
        {"the writer's turbo signal",
         edgesOf(turbo),
         turboBlocks,
         0xFF,
         {{turbo.back() + 2 * SECOND, pc::SCAN_ESC, true}},
         {TAPE_OK, TAPE_OK, TAPE_ABORTED}},
        {"a noisy, dull recording",
         audio("noisy.wav",
               [](test::Degradation& h) {
                   h.snrDb = 14;
                   h.lowPassHz = 4000;
                   h.clicksPerSecond = 2;
               }),
         blocks,
         0x00,
         {escAfterEnd},
         {TAPE_OK, TAPE_OK, TAPE_ABORTED}},
        {"a slow recording at 22,050 Hz",
         audio("slow.wav",
               [](test::Degradation& h) {
                   h.speed = 0.95;
                   h.rate = 22050;
               }),
         blocks,
         0x00,
         {{end * 106 / 100 + 2 * SECOND, pc::SCAN_ESC, true}},
         {TAPE_OK, TAPE_OK, TAPE_ABORTED}},
        {"a tape that ends in the header's data",
         edgesOf(cut),
         blocks,
         0x00,
         {{cut.back() + 2 * SECOND, pc::SCAN_ESC, true}},
         {TAPE_BAD_BLOCK, TAPE_ABORTED}},
        {"Esc during the pilot",
         edgesOf(edges),
         blocks,
         0x00,
         {{pilot, pc::SCAN_ESC, true}},
         {TAPE_ABORTED}},
        {"Esc during the data",
         edgesOf(edges),
         blocks,
         0x00,
         {{data, pc::SCAN_ESC, true}},
         {TAPE_ABORTED}},
        {"keys pressed and released during the waits",
         edgesOf(edges),
         blocks,
         0x00,
         {{pilot, pc::SCAN_SPACE, true},
          {pilot + 777, pc::SCAN_SPACE, false},
          {data, pc::SCAN_SPACE, true},
          {data + 12345, pc::SCAN_SPACE, false},
          escAfterEnd},
         {TAPE_OK, TAPE_OK, TAPE_ABORTED}},
    };
    for (const Scenario& s : scenarios) {
        expectSame(s);
    }
}

TEST_F(PollingTest, LongPulsesPassInWholeRepeatsOfTheSearchTickForTick) {
    // Pulses shorter than a wrap of the timer (its passes that time out at once), a silence of
    // seconds (whole wraps), a pulse of a wrap and a half, then the blocks; the front end with
    // its Esc as the only event.
    const auto blocks = romBlocks();
    const std::vector<uint64_t> image = imageEdges(blocks);
    ASSERT_FALSE(image.empty());
    std::vector<uint64_t> edges;
    uint64_t t = 1000;
    for (uint64_t run : {40000u, 40000u, 25000u, 70000u, 3u * 1193182u, 100000u}) {
        edges.push_back(t);
        t += run;
    }
    for (uint64_t e : image) {
        edges.push_back(t + e);
    }
    Scenario s{"long pulses, then blocks",
               edgesOf(edges),
               blocks,
               0x00,
               {{edges.back() + 2 * SECOND, pc::SCAN_ESC, true}},
               {TAPE_OK, TAPE_OK, TAPE_ABORTED}};
    s.observed = false;
    s.repeatsAtLeast = 3 * SECOND;
    expectSame(s);
    // Keys during the repeats: a space pressed and let go, then Esc in the silence.
    const uint64_t silence = edges[4];
    Scenario keys{"keys during the long pulses",
                  edgesOf(edges),
                  blocks,
                  0x00,
                  {{edges[1] + 5000, pc::SCAN_SPACE, true},
                   {edges[3] + 777, pc::SCAN_SPACE, false},
                   {silence + 2 * SECOND + 123, pc::SCAN_ESC, true}},
                  {TAPE_ABORTED}};
    keys.observed = false;
    keys.repeatsAtLeast = SECOND;
    expectSame(keys);
}

TEST_F(PollingTest, WritesAreTheSameTickForTick) {
    const auto blocks = std::vector<std::vector<uint8_t>>{
        withCheck({0x00, 0x00, 'P', 'R', 'O', 'G', ' ', ' ', ' ', ' ', ' ', ' ', 1, 0, 0, 0, 0, 0}),
        withCheck(randomBytes(100, 3))};
    // Into the second block's data: the first block's 10 s pause, its pilot of 4031 periods and
    // its bytes, then the second's 2 s pause and pilot of 1611 periods.
    const uint64_t secondData = 12 * SECOND + (4031 + 1611) * 1440 + SECOND / 4;
    const Scenario scenarios[] = {
        {"normal speed", nullptr, blocks, 0x00, {}, {TAPE_OK, TAPE_OK}},
        {"turbo", nullptr, blocks, 0xFF, {}, {TAPE_OK, TAPE_OK}},
        {"Esc held over a pilot, then released",
         nullptr,
         blocks,
         0x00,
         {{11 * SECOND, pc::SCAN_ESC, true}, {13 * SECOND, pc::SCAN_ESC, false}},
         {TAPE_OK, TAPE_OK}},
        {"Esc during the data",
         nullptr,
         blocks,
         0x00,
         {{secondData, pc::SCAN_ESC, true}},
         {TAPE_OK, TAPE_ABORTED}},
    };
    for (const Scenario& s : scenarios) {
        expectSame(s);
    }
}

// A short turbo block: a pilot of 520 periods of 700 ticks, the sync, its bytes.
std::vector<uint64_t> shortTurboBlock(const std::vector<uint8_t>& block) {
    std::vector<uint64_t> edges;
    uint64_t t = 1000;
    auto add = [&](uint64_t half) {
        edges.push_back(t);
        t += half;
    };
    for (int i = 0; i < 520; ++i) {
        add(350);
        add(350);
    }
    add(120);
    add(120);
    for (uint8_t byte : block) {
        for (uint8_t mask = 0x80; mask != 0; mask >>= 1) {
            const uint64_t half = (byte & mask) != 0 ? 300 : 150;
            add(half);
            add(half);
        }
    }
    edges.push_back(t);
    return edges;
}

TEST_F(PollingTest, ALiveDevicesPacingChangesNothing) {
    const std::vector<uint8_t> block = withCheck({0xFF, 0x5A, 0x0F});
    const std::vector<uint64_t> edges = shortTurboBlock(block);
    const uint64_t t = edges.back();
    Scenario s{"paced",
               edgesOf(edges),
               {block},
               0xFF,
               {{t + SECOND / 10, pc::SCAN_ESC, true}},
               {TAPE_OK, TAPE_ABORTED}};
    s.paced = true;
    expectSame(s);
}

TEST_F(PollingTest, ThroughTheSimulatedCableTheSameTickForTick) {
    // The virtual clock keeps to the line's time at every access of the cable; the line clock
    // here is stepped, so both paths must read it alike.
    const std::vector<uint8_t> block = withCheck({0xFF, 0x5A, 0x0F});
    const std::vector<uint64_t> edges = shortTurboBlock(block);
    Scenario read{"a read through the cable",
                  edgesOf(edges),
                  {block},
                  0xFF,
                  {{pc::nanosToTicks(1000000) + edges.back() * 2, pc::SCAN_ESC, true}},
                  {TAPE_OK, TAPE_ABORTED}};
    read.cable = true;
    expectSame(read);
    Scenario write{"a write through the cable", nullptr, {block}, 0xFF, {}, {TAPE_OK}};
    write.cable = true;
    expectSame(write);
}

} // namespace
} // namespace tapetest
