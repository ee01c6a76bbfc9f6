#include "platform/deck/signal/tape_segmenter.h"

#include "platform/deck/ticks.h"

#include <cmath>

namespace pc {
namespace {

// A ROM header: flag 0x00, a type byte (program, number array, character array, code), a
// ten-character name, then the data's length; 19 bytes with the check byte.
constexpr size_t HEADER_BYTES = 19;
constexpr uint8_t HEADER_FLAG = 0x00;
constexpr uint8_t LAST_HEADER_TYPE = 3;
// How far a played tape's lengths may be from the ROM's.
constexpr double ROM_TOLERANCE = 0.1;

size_t lengthNamedBy(const FramedBlock& block) {
    const auto& b = block.bytes;
    if (b.size() != HEADER_BYTES || block.lastByteBits != 8 || b[0] != HEADER_FLAG ||
        b[1] > LAST_HEADER_TYPE || !block.checks()) {
        return SIZE_MAX;
    }
    return (size_t(b[12]) | size_t(b[13]) << 8) + 2; // with the flag and the check byte
}

bool near(double ticks, double romTStates) {
    const double rom = romTStates * PIT_HZ / SPECTRUM_T_STATES_HZ;
    return std::abs(ticks - rom) <= ROM_TOLERANCE * rom;
}

// The ROM's pilot and bits, give or take a tape running a little fast or slow.
bool hasRomTiming(const FramedBlock& b) {
    return near(b.pilotMeanTicks(), 2168.0) &&
           (b.zeroHalves == 0 || near(double(b.zeroTicks) / double(b.zeroHalves), 855.0)) &&
           (b.oneHalves == 0 || near(double(b.oneTicks) / double(b.oneHalves), 1710.0));
}

} // namespace

void TapeSegmenter::segment(const uint32_t* halves, size_t count,
                            std::vector<TapeSegment>& segments) {
    auto add = [&](TapeSegment::Kind kind, size_t from, size_t to) {
        if (to <= from) {
            return;
        }
        if (kind == TapeSegment::Pulses && !segments.empty() &&
            segments.back().kind == TapeSegment::Pulses && segments.back().to == from) {
            segments.back().to = to;
            return;
        }
        TapeSegment s;
        s.kind = kind;
        s.from = from;
        s.to = to;
        segments.push_back(std::move(s));
    };
    FramingRules rules;
    rules.leastPilotHalves = SEGMENT_LEAST_PILOT_HALVES;
    rules.unevenPilot = true;
    rules.ownBitLengths = true;
    size_t at = 0;
    while (at < count) {
        rules.mostBytes = SIZE_MAX;
        FramedBlock block;
        if (!frameBlock(halves + at, count - at, rules, block)) {
            add(TapeSegment::Pulses, at, count);
            break;
        }
        // A header is 19 bytes, as the ROM reads it, and the length it names is its data
        // block's, whatever follows either without a gap; a block at other timings (a turbo
        // loader's, straight after the header) ends by its bits alone.
        size_t most = SIZE_MAX;
        if (!hasRomTiming(block)) {
            // ends by its bits alone
        } else if (block.bytes.size() > HEADER_BYTES && block.bytes[0] == HEADER_FLAG &&
                   block.bytes[1] <= LAST_HEADER_TYPE) {
            most = HEADER_BYTES;
        } else if (namedLength_ != SIZE_MAX && block.bytes.size() > namedLength_) {
            most = namedLength_;
        }
        if (most != SIZE_MAX) {
            FramedBlock shorter;
            rules.mostBytes = most;
            frameBlock(halves + at, count - at, rules, shorter);
            if (most != HEADER_BYTES || lengthNamedBy(shorter) != SIZE_MAX) {
                block = std::move(shorter);
            }
        }
        add(TapeSegment::Pulses, at, at + block.pilotStart);
        if (!block.synced || block.bytes.empty()) {
            // A pilot with no block: a tone, and whatever follows it.
            const size_t toneEnd = at + block.pilotStart + block.pilotHalves;
            add(TapeSegment::Tone, at + block.pilotStart, toneEnd);
            at = toneEnd;
            continue;
        }
        namedLength_ = lengthNamedBy(block);
        TapeSegment s;
        s.kind = TapeSegment::Block;
        s.from = at + block.pilotStart;
        s.to = at + block.end;
        s.base = at;
        s.block = std::move(block);
        segments.push_back(std::move(s));
        at = segments.back().to;
    }
}

} // namespace pc
