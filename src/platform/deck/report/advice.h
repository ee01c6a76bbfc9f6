// What the report's numbers say: the figures of a tape (its level, hiss, hum, speed, the spread
// of its halves, their polarity), and plain advice where a figure is out of its range. Each
// limit below is named with its unit; the page shows the figures beside the advice.
#pragma once

#include "platform/deck/report/report.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pc::report {

// Clipping: more than this share of the samples in blocks at full scale.
constexpr double CLIP_ADVICE_PERCENT = 0.1;
// Too quiet: the blocks' peaks below this (the sound card's own noise and the quantisation of
// 16-bit samples start to count).
constexpr double LOW_PEAK_DBFS = -30.0;
// Hissy: the hiss less than this below the signal.
constexpr double LOW_SNR_DB = 12.0;
// Hum: a 50 or 60 Hz line within this of the signal, standing this far above the frequencies
// beside it.
constexpr double HUM_ADVICE_DB = -26.0;
constexpr double HUM_OVER_REFERENCE_DB = 12.0;
// Speed: the pilots this far from the ROM's length (619.4 us).
constexpr double SPEED_ADVICE_PERCENT = 3.0;
// Pilots further than this from the ROM's are another timing, not a speed error.
constexpr double SPEED_MAX_PERCENT = 15.0;
// Azimuth: the halves of one bit kind spreading this many times more than the other kind's, and
// by at least this much, over at least this many halves of each.
constexpr double AZIMUTH_SPREAD_RATIO = 1.8;
constexpr double AZIMUTH_MIN_EXCESS_US = 6.0;
constexpr uint32_t AZIMUTH_MIN_HALVES = 200;
// Polarity: at least this share of the blocks' syncs start on a high half (the ROM's start low).
constexpr double POLARITY_SHARE = 2.0 / 3.0;
// A dropout: within a block, a probe's swing this far below the block's.
constexpr double DROPOUT_DB = -12.0;
// A block cut short: a failed block followed within this time by a stretch of no block with at
// least this many edges (the rest of the block, after the signal came back).
constexpr double CUT_GAP_MS = 100.0;
constexpr uint64_t CUT_MIN_EDGES = 64;

// One take's level figures.
struct LevelFigures {
    bool hasSignal = false;
    bool inBlocks = false;     // measured over the windows inside blocks (else the loudest tenth)
    double peakDbfs = -120.0;  // the median window peak
    double rms = 0.0;          // the signal's median RMS level, of full scale (the hiss's part
                               // taken out)
    double hissDbfs = -120.0;  // the median hiss
    double snrDb = 120.0;      // the signal's RMS level over the hiss's
    double clippedPercent = 0.0;
    double humDb = -120.0;     // the stronger hum line's amplitude against the signal's
    int humHz = 0;             // 50 or 60 where it stands above its neighbours, else 0
    std::vector<size_t> dropoutWindows; // windows inside blocks with a dropout
};

struct ReadingCount {
    uint64_t blocks = 0;
    uint64_t good = 0;
};

struct Figures {
    uint64_t blocks = 0; // kept and left out
    uint64_t goodBlocks = 0;
    std::vector<LevelFigures> levels; // one for each take
    // The median of the pilots' lengths against the ROM's, over blocks at about its speed.
    uint32_t speedBlocks = 0;
    double speedPercent = 0.0; // > 0: fast (shorter halves)
    double pilotUs = 0.0;
    // The spread of the 0 and the 1 halves within their blocks, over the blocks at ROM speed.
    uint32_t zeroHalves = 0;
    uint32_t oneHalves = 0;
    double zeroSpreadUs = 0.0;
    double oneSpreadUs = 0.0;
    uint32_t syncBlocks = 0; // blocks with a sync, and of them those whose sync starts high
    uint32_t syncHigh = 0;
    uint32_t cutBlocks = 0;
    std::vector<ReadingCount> readings; // the blocks each reading gave
};

Figures measure(const TapeReport& report);

enum class Topic { Clipping, LowLevel, Hiss, Hum, Azimuth, Polarity, Speed, Dropouts, Reading };
struct Advice {
    Topic topic;
    std::string text;
};
std::vector<Advice> advise(const TapeReport& report, const Figures& figures);

} // namespace pc::report
