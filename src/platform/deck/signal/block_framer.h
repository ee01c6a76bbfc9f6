// Frames a stretch of signal's halves into a block, as a loader frames one: a pilot tone, a sync
// of two short halves, then bits of two halves each, eight to a byte, the first byte the flag and
// the last the check byte. It judges every length by the pilot's own, so that it frames a block
// at whatever speed the tape ran (a tape played fast or slow, this program's double speed, a
// turbo loader's timings), and says what it measured: the pilot's halves, the sync's and the
// bits'. The tape log frames what the input plays with it; the image sink the writer's blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

// A silence this long ends a stretch of signal, and a block with it: the reader's time-out for an
// edge (1.8 ms).
constexpr uint32_t BLOCK_GAP_TICKS = 2145;

struct FramedBlock {
    // The pilot: its first half in the stretch, how many, and their lengths added up (ticks).
    size_t pilotStart = 0;
    size_t pilotHalves = 0;
    uint64_t pilotTicks = 0;
    double pilotSpreadTicks = 0.0; // the standard deviation of its halves
    // The sync's first half (of two), where the stretch has one after the pilot.
    bool synced = false;
    size_t syncAt = 0;
    // The whole bytes after the sync, and the half after the last one's.
    std::vector<uint8_t> bytes;
    size_t end = 0;
    // The bits' halves added up (ticks), and how many, by the bit's value.
    uint64_t zeroTicks = 0, zeroHalves = 0;
    uint64_t oneTicks = 0, oneHalves = 0;

    double pilotMeanTicks() const { return double(pilotTicks) / double(pilotHalves); }
    // The check byte holds: the bytes XOR to 0.
    bool checks() const;
};

// Frames halves[0, count) (ticks). The pilot is the first run of at least leastPilotHalves halves
// each within a quarter of the run's first one; false when the stretch has none. The sync is the
// two halves after it (any half longer than 0.7 of a pilot half is passed over before it); from
// there each pair of halves is a bit, a 1 where the pair is longer than 1.18 pilot halves (its
// two halves are twice a 0's). Instantiated for 16- and 32-bit halves.
template <class Half>
bool frameBlock(const Half* halves, size_t count, size_t leastPilotHalves, FramedBlock& block);

} // namespace pc
