#include "platform/deck/signal/block_framer.h"

#include <algorithm>
#include <cmath>

namespace pc {
namespace {

// A pilot's halves lie within this part of the run's first.
constexpr double PILOT_TOLERANCE = 0.25;
// Of a pilot half: a sync half is shorter, and a bit is a 1 when its two halves together are
// longer (a standard block's 1 is 0.79 of a pilot half twice, its 0 0.39 twice).
constexpr double SYNC_MOST = 0.7;
constexpr double ONE_LEAST = 0.59 * 2.0;

// Bits by their own lengths: the block's first bits (at most this many) teach the two periods;
// two periods apart by less than this ratio are one length (a block of equal bits).
constexpr size_t LEARNT_BITS = 64;
constexpr double TWO_LENGTHS_LEAST_RATIO = 1.4;
constexpr double BIT_OUTLIER_RATIO = 3.0;
// A bit has a period within this part of its length's, and each half within this part of half
// of it: far enough for a worn tape's jitter, near enough that a standard 1 (3,420 T-states)
// is no pilot period of 4,336 and a 1,710 one no 2,220.
constexpr double BIT_PERIOD_TOLERANCE = 0.2;
constexpr double BIT_HALF_TOLERANCE = 0.35;
// Each length follows the tape's speed: it moves this part of the way to each bit it takes.
constexpr double BIT_FOLLOW = 1.0 / 16.0;
// A run of this many equal bits whose mean is further than this from their length's before the
// run is no data but what follows the block (a pilot near a bit's length): the block ends where
// the run starts. A run of data bits at the tape's speed keeps to its length within a per cent.
constexpr size_t SHIFTED_RUN_BITS = 24;
constexpr double SHIFTED_RUN_LEAST = 0.03;

bool alike(double half, double reference) {
    return std::abs(half - reference) <= PILOT_TOLERANCE * reference;
}

// The pilot: the first run of alike halves long enough (with rules.unevenPilot, alike to the
// run's first half of their own turn).
template <class Half>
bool findPilot(const Half* halves, size_t count, const FramingRules& rules, FramedBlock& block) {
    size_t runStart = 0;
    for (size_t i = 0; i <= count; ++i) {
        if (i < count) {
            if (!rules.unevenPilot && alike(double(halves[i]), double(halves[runStart]))) {
                continue;
            }
            if (rules.unevenPilot) {
                const size_t turn = (i - runStart) % 2;
                const double first = double(halves[runStart]);
                if (i == runStart ||
                    (i == runStart + 1 && double(halves[i]) >= first / 2.0 &&
                     double(halves[i]) <= first * 2.0) ||
                    (i > runStart + 1 &&
                     alike(double(halves[i]), double(halves[runStart + turn])))) {
                    continue;
                }
            }
        }
        if (i - runStart >= rules.leastPilotHalves && i > runStart) {
            block.pilotStart = runStart;
            block.pilotHalves = i - runStart;
            return true;
        }
        // An uneven pilot may start with the half that broke the run's pattern's partner.
        runStart = rules.unevenPilot && i > runStart + 1 ? i - 1 : i;
        if (rules.unevenPilot && runStart < i) {
            --i; // judge halves[i] again, as the second of the new run
        }
    }
    return false;
}

// The two bit periods (ticks) of the bits from halves[at]: false when the first bits have only
// one (then `zero` and `one` are that one's, by the pilot's rule).
template <class Half>
bool learnBitPeriods(const Half* halves, size_t count, size_t at, double pilotMean, double& zero,
                     double& one) {
    std::vector<double> periods;
    for (size_t i = at; i + 2 <= count && periods.size() < LEARNT_BITS; i += 2) {
        const double a = double(halves[i]), b = double(halves[i + 1]);
        if (std::abs(a - b) > BIT_HALF_TOLERANCE * std::max(a, b)) {
            break; // no bit: the block ends here or soon
        }
        periods.push_back(a + b);
    }
    if (periods.empty()) {
        return false;
    }
    std::sort(periods.begin(), periods.end());
    // A bit's two lengths are some twice apart: what is longer than three of the shortest is no
    // bit (noise, or what follows a short block).
    while (periods.size() > 1 && periods.back() > BIT_OUTLIER_RATIO * periods.front()) {
        periods.pop_back();
    }
    size_t split = 0;
    double widest = 1.0;
    for (size_t i = 1; i < periods.size(); ++i) {
        const double ratio = periods[i] / periods[i - 1];
        if (ratio > widest) {
            widest = ratio;
            split = i;
        }
    }
    auto mean = [&](size_t from, size_t to) {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i) {
            sum += periods[i];
        }
        return sum / double(to - from);
    };
    if (widest >= TWO_LENGTHS_LEAST_RATIO) {
        zero = mean(0, split);
        one = mean(split, periods.size());
        return true;
    }
    const double only = mean(0, periods.size());
    const bool ones = only >= ONE_LEAST * pilotMean;
    zero = ones ? only / 2.0 : only;
    one = ones ? only : only * 2.0;
    return true;
}

} // namespace

bool FramedBlock::checks() const {
    uint8_t check = 0;
    for (uint8_t byte : bytes) {
        check ^= byte;
    }
    return !bytes.empty() && check == 0;
}

template <class Half>
bool frameBlock(const Half* halves, size_t count, size_t leastPilotHalves, FramedBlock& block) {
    FramingRules rules;
    rules.leastPilotHalves = leastPilotHalves;
    return frameBlock(halves, count, rules, block);
}

template <class Half>
bool frameBlock(const Half* halves, size_t count, const FramingRules& rules, FramedBlock& block) {
    block = FramedBlock{};
    if (!findPilot(halves, count, rules, block)) {
        return false;
    }
    double sum = 0.0, squares = 0.0, turns[2] = {0.0, 0.0};
    for (size_t i = block.pilotStart; i < block.pilotStart + block.pilotHalves; ++i) {
        block.pilotTicks += halves[i];
        sum += double(halves[i]);
        squares += double(halves[i]) * double(halves[i]);
        turns[(i - block.pilotStart) % 2] += double(halves[i]);
    }
    const double n = double(block.pilotHalves);
    const double mean = sum / n;
    block.pilotSpreadTicks = std::sqrt(std::max(0.0, squares / n - mean * mean));
    // The sync, then the bits.
    double syncReference = mean;
    if (rules.unevenPilot && block.pilotHalves >= 2) {
        const double evenHalves = double((block.pilotHalves + 1) / 2);
        const double oddHalves = double(block.pilotHalves / 2);
        syncReference = std::min(turns[0] / evenHalves, turns[1] / oddHalves);
    }
    size_t i = block.pilotStart + block.pilotHalves;
    while (i<count&& double(halves[i])> SYNC_MOST * syncReference) {
        ++i;
    }
    block.synced = i + 2 <= count;
    if (!block.synced) {
        block.end = count;
        return true;
    }
    block.syncAt = i;
    i += 2;
    block.end = i;
    double zeroPeriod = 0.0, onePeriod = 0.0;
    if (rules.ownBitLengths && !learnBitPeriods(halves, count, i, mean, zeroPeriod, onePeriod)) {
        return true; // a sync with no bit after it
    }
    const size_t dataStart = i;
    const double learntZero = zeroPeriod, learntOne = onePeriod;
    size_t limit = count;
    for (int pass = 0; pass < 2; ++pass) {
        i = dataStart;
        zeroPeriod = learntZero;
        onePeriod = learntOne;
        block.bytes.clear();
        block.end = i;
        size_t runStart = i, runBits = 0;
        bool runOne = false;
        double runSum = 0.0, runReference = 0.0;
        std::vector<double> runPeriods;
        bool shifted = false;
        uint8_t byte = 0;
        int bits = 0;
        uint64_t zeroTicks = 0, zeroHalves = 0, oneTicks = 0, oneHalves = 0;
        for (; i + 2 <= limit && block.bytes.size() < rules.mostBytes; i += 2) {
            const uint64_t period = uint64_t(halves[i]) + uint64_t(halves[i + 1]);
            bool one = double(period) >= ONE_LEAST * mean;
            if (rules.ownBitLengths) {
                // The nearer length, by ratio; a bit of neither, or with unequal halves, ends it.
                one = double(period) * double(period) >= zeroPeriod * onePeriod;
                double& length = one ? onePeriod : zeroPeriod;
                const double a = double(halves[i]), b = double(halves[i + 1]);
                if (std::abs(double(period) - length) > BIT_PERIOD_TOLERANCE * length ||
                    std::abs(a - length / 2.0) > BIT_HALF_TOLERANCE * length / 2.0 ||
                    std::abs(b - length / 2.0) > BIT_HALF_TOLERANCE * length / 2.0) {
                    break;
                }
                if (runBits == 0 || one != runOne) {
                    runStart = i;
                    runOne = one;
                    runBits = 0;
                    runSum = 0.0;
                    runReference = length;
                    runPeriods.clear();
                }
                runSum += double(period);
                if (pass == 0 && runBits < SHIFTED_RUN_BITS) {
                    runPeriods.push_back(double(period));
                }
                if (pass == 0 && ++runBits == SHIFTED_RUN_BITS &&
                    std::abs(runSum / double(runBits) - runReference) >
                        SHIFTED_RUN_LEAST * runReference) {
                    // The block's own bits of the run's value end at the first that is nearer
                    // the run's length than the block's.
                    const double shiftedLength = runSum / double(runBits);
                    size_t first = 0;
                    while (first < runPeriods.size() &&
                           std::abs(runPeriods[first] - runReference) <=
                               std::abs(runPeriods[first] - shiftedLength)) {
                        ++first;
                    }
                    runStart += 2 * first;
                    shifted = true;
                    break;
                }
                length += (double(period) - length) * BIT_FOLLOW;
            }
            byte = uint8_t(byte << 1 | (one ? 1 : 0));
            (one ? oneTicks : zeroTicks) += period;
            (one ? oneHalves : zeroHalves) += 2;
            const bool whole = ++bits == 8;
            if (whole || rules.ownBitLengths) {
                block.end = i + 2;
                block.zeroTicks = zeroTicks;
                block.zeroHalves = zeroHalves;
                block.oneTicks = oneTicks;
                block.oneHalves = oneHalves;
            }
            if (whole) {
                block.bytes.push_back(byte);
                byte = 0;
                bits = 0;
            }
        }
        if (shifted) {
            limit = runStart; // frame again, up to the run
            continue;
        }
        if (rules.ownBitLengths && bits > 0) {
            block.bytes.push_back(uint8_t(byte << (8 - bits)));
            block.lastByteBits = unsigned(bits);
        }
        break;
    }
    return true;
}

template bool frameBlock(const uint16_t*, size_t, size_t, FramedBlock&);
template bool frameBlock(const uint32_t*, size_t, size_t, FramedBlock&);
template bool frameBlock(const uint16_t*, size_t, const FramingRules&, FramedBlock&);
template bool frameBlock(const uint32_t*, size_t, const FramingRules&, FramedBlock&);

} // namespace pc
