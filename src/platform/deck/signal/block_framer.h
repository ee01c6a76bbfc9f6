// Frames a stretch of signal's halves into a block, as a loader frames one: a pilot tone, a sync
// of two short halves, then bits of two halves each, eight to a byte, the first byte the flag and
// the last the check byte. It judges every length by the pilot's own, so that it frames a block
// at whatever speed the tape ran (a tape played fast or slow, this program's double speed, a
// turbo loader's timings), and says what it measured: the pilot's halves, the sync's and the
// bits'. The tape log frames what the input plays with it; the image sink the writer's blocks; the
// digitiser (sink/digitise_sink.h) every block of a tape, with the rules below for stretches that
// hold more than one block and loaders of other timings.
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

    // The bits used of the last byte: 8, but fewer where a block framed by its own bit lengths
    // ends inside a byte (the byte's first bits, in its top bits).
    unsigned lastByteBits = 8;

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

// What frameBlock does beyond that, for a stretch that may go on after the block (a turbo block
// straight after a standard one, a tone, noise) and loaders of any timing.
struct FramingRules {
    size_t leastPilotHalves = 256;
    // A pilot whose halves take turns at two lengths: each half is judged against the run's
    // first half of its own turn (and the sync against the shorter of the two).
    bool unevenPilot = false;
    // The bits are told apart by their own two lengths (learnt from the block's first bits), not
    // by the pilot's, and the block ends before the first bit that has neither length or whose
    // two halves differ: the next block's pilot, a tone, noise. The bits after the last whole
    // byte are kept as a last byte (lastByteBits).
    bool ownBitLengths = false;
    // The block ends after this many bytes (the length a header named).
    size_t mostBytes = SIZE_MAX;
};
template <class Half>
bool frameBlock(const Half* halves, size_t count, const FramingRules& rules, FramedBlock& block);

} // namespace pc
