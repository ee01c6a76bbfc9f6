// The tape report's data: what the collector keeps of a tape the deck played, for the tape log
// and the report page to write. Everything in it is bounded whatever the tape's length: a
// histogram per block and per stretch that framed none, figures per short window of the signal,
// never the edges or the samples themselves.
#pragma once

#include "platform/pc/clock.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc::report {

// Silence this long ends a stretch of signal: the reader's own time-out for an edge.
constexpr uint64_t GAP_TICKS = 2145;

inline double ticksToSeconds(double ticks) {
    return ticks / double(PIT_HZ);
}
inline double ticksToMicroseconds(double ticks) {
    return ticks * 1e6 / double(PIT_HZ);
}

// The standard lengths of a block's halves, in PIT ticks: the Spectrum ROM's (its T-states at
// 3.5 MHz) and the two speeds this program writes at.
struct HalfLengths {
    const char* name;
    double pilotTicks;
    double sync1Ticks;
    double sync2Ticks;
    double zeroTicks;
    double oneTicks;
};
constexpr double T_STATES_TO_TICKS = double(PIT_HZ) / 3500000.0;
constexpr HalfLengths ROM_HALVES = {"the Spectrum ROM's", 2168 * T_STATES_TO_TICKS,
                                    667 * T_STATES_TO_TICKS, 735 * T_STATES_TO_TICKS,
                                    855 * T_STATES_TO_TICKS, 1710 * T_STATES_TO_TICKS};
constexpr HalfLengths DOUBLE_SPEED_HALVES = {"double speed", 357, 101, 101, 149, 298};
// The set a block's pilot is nearest to (double speed only within a quarter of its pilot).
const HalfLengths& standardHalvesFor(double pilotTicks);

// What one half-period is to the framer that labels it.
enum class HalfRole : uint8_t {
    Noise, // no part of a block's pilot, sync or bytes (between blocks, or a block's stray half)
    Pilot,
    Sync,
    Data, // a half of one of the block's bits, in order from the first bit on
};

// What the framer made of a block, told when the block ends.
enum class BlockKind : uint8_t { Bytes, NoSync, NoBytes };
struct BlockSummary {
    BlockKind kind = BlockKind::Bytes;
    uint32_t length = 0; // bytes, the flag and the check byte included
    uint8_t flag = 0;
    uint8_t checkByte = 0; // the last byte, as read
    bool checkGood = false;
    // A 19-byte block with flag 0: its 17 header bytes (type, name, length, two parameters).
    bool isHeader = false;
    std::array<uint8_t, 17> header{};
    // Where the block came from: indexes into the report's takes and readings (-1: not known;
    // the writers name them only where there were several), and whether its bytes were settled
    // by a majority of readings.
    int take = -1;
    int reading = -1;
    bool settled = false;
};

// Half-period lengths counted in bins of BIN_TICKS (5 us), up to about a millisecond.
struct HalfHistogram {
    static constexpr uint32_t BIN_TICKS = 6;
    static constexpr uint32_t BINS = 200;
    std::array<uint32_t, BINS> counts{};
    uint32_t longer = 0; // halves past the last bin (silence excepted)
    void add(uint64_t ticks) {
        uint64_t bin = ticks / BIN_TICKS;
        if (bin < BINS) {
            ++counts[bin];
        } else {
            ++longer;
        }
    }
};

// The lengths of one kind of half: count, mean and spread (the standard deviation).
struct HalfTiming {
    uint32_t count = 0;
    double sum = 0.0;
    double squares = 0.0;
    void add(double ticks) {
        ++count;
        sum += ticks;
        squares += ticks * ticks;
    }
    // Several at once: how many, their sum and the sum of their squares.
    void add(uint32_t halves, double ticks, double squaredTicks) {
        count += halves;
        sum += ticks;
        squares += squaredTicks;
    }
    double mean() const { return count != 0 ? sum / double(count) : 0.0; }
    double spread() const;
};

// A row of the report: a block, or the stretches of signal between two blocks that framed none.
struct Row {
    bool isBlock = false;
    uint64_t startTick = 0; // the first edge (of a block: of its pilot)
    uint64_t endTick = 0;   // the last edge
    uint64_t edges = 0;
    // Null past the rows that keep a histogram (see MAX_HISTOGRAM_ROWS).
    std::unique_ptr<HalfHistogram> histogram;
    // A stretch of no block: how many stretches (parted by silence) it holds.
    uint32_t stretches = 0;
    // A block: what the framer made of it, and its timing.
    BlockSummary framed;
    HalfTiming pilot;
    HalfTiming zero; // the halves of its 0 bits and 1 bits within tolerance of their length
    HalfTiming one;
    uint32_t syncHalves = 0;
    bool syncStartsHigh = false; // the level of its first sync half
    // The first data half that is neither a 0 nor a 1 half, or that does not match the other
    // half of its bit: its index from the first data half (-1: none), and where it lies.
    int64_t firstWrongHalf = -1;
    uint64_t firstWrongTick = 0;
    uint32_t wrongHalves = 0;
    uint32_t dataHalves = 0;
};

// The signal's level over one short window.
struct LevelWindow {
    float high = 0.0f; // the highest and lowest sample (full scale is -1 to 1)
    float low = 0.0f;
    float rms = 0.0f;         // the RMS level about the window's mean: the signal's strength
    float hiss = 0.0f;        // the hiss's RMS level, from the changes between samples
    float leastSwing = 0.0f;  // the smallest swing over a probe of the window (a dropout's mark)
    uint32_t clipped = 0;     // samples at full scale
    uint32_t samples = 0;
};

// One recording's level along the tape, and its mains hum.
struct TakeLevel {
    std::string name;
    uint32_t sampleRate = 0; // 0: no samples (a tape image, or nothing played)
    uint64_t samples = 0;
    double windowSeconds = 0.0;
    std::vector<LevelWindow> windows;
    // Mains hum over the recording, as amplitudes of full scale: the median over frames of
    // about a second, and the same at frequencies no hum has, for broadband rumble.
    double hum50 = 0.0;
    double hum60 = 0.0;
    double humReference = 0.0;
};

// The rows kept in full, and those of them that keep a histogram: enough for any real tape (a
// 46-minute side holds a few hundred blocks), and a page that stays within 2 MiB.
constexpr size_t MAX_ROWS = 2000;
constexpr size_t MAX_HISTOGRAM_ROWS = 250;

struct TapeReport {
    std::vector<std::string> takes;    // the recordings of the tape, by name
    std::vector<std::string> readings; // the ways they were read (comparator settings)
    std::vector<TakeLevel> levels;     // one for each take
    std::vector<Row> rows;
    // Past MAX_ROWS: what was not kept.
    uint64_t blocksLeftOut = 0;
    uint64_t goodBlocksLeftOut = 0;
    uint64_t stretchesLeftOut = 0;
    uint64_t endTick = 0; // the last edge
};

} // namespace pc::report
