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
    block = FramedBlock{};
    // The pilot: the first run of even halves long enough.
    size_t runStart = 0;
    bool found = false;
    for (size_t i = 0; i <= count && !found; ++i) {
        if (i < count && std::abs(double(halves[i]) - double(halves[runStart])) <=
                             PILOT_TOLERANCE * double(halves[runStart])) {
            continue;
        }
        if (i - runStart >= leastPilotHalves && i > runStart) {
            block.pilotStart = runStart;
            block.pilotHalves = i - runStart;
            found = true;
        }
        runStart = i;
    }
    if (!found) {
        return false;
    }
    double sum = 0.0, squares = 0.0;
    for (size_t i = block.pilotStart; i < block.pilotStart + block.pilotHalves; ++i) {
        block.pilotTicks += halves[i];
        sum += double(halves[i]);
        squares += double(halves[i]) * double(halves[i]);
    }
    const double n = double(block.pilotHalves);
    const double mean = sum / n;
    block.pilotSpreadTicks = std::sqrt(std::max(0.0, squares / n - mean * mean));
    // The sync, then the bits.
    size_t i = block.pilotStart + block.pilotHalves;
    while (i<count&& double(halves[i])> SYNC_MOST * mean) {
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
    uint8_t byte = 0;
    int bits = 0;
    uint64_t zeroTicks = 0, zeroHalves = 0, oneTicks = 0, oneHalves = 0;
    for (; i + 2 <= count; i += 2) {
        const uint64_t period = uint64_t(halves[i]) + uint64_t(halves[i + 1]);
        const bool one = double(period) >= ONE_LEAST * mean;
        byte = uint8_t(byte << 1 | (one ? 1 : 0));
        (one ? oneTicks : zeroTicks) += period;
        (one ? oneHalves : zeroHalves) += 2;
        if (++bits == 8) {
            block.bytes.push_back(byte);
            block.end = i + 2;
            block.zeroTicks = zeroTicks;
            block.zeroHalves = zeroHalves;
            block.oneTicks = oneTicks;
            block.oneHalves = oneHalves;
            byte = 0;
            bits = 0;
        }
    }
    return true;
}

template bool frameBlock(const uint16_t*, size_t, size_t, FramedBlock&);
template bool frameBlock(const uint32_t*, size_t, size_t, FramedBlock&);

} // namespace pc
