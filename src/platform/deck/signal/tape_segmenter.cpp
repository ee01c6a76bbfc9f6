#include "platform/deck/signal/tape_segmenter.h"

namespace pc {
namespace {

// A ROM header: flag 0x00, a type byte (program, number array, character array, code), a
// ten-character name, then the data's length; 19 bytes with the check byte.
constexpr size_t HEADER_BYTES = 19;
constexpr uint8_t HEADER_FLAG = 0x00;
constexpr uint8_t LAST_HEADER_TYPE = 3;

size_t lengthNamedBy(const FramedBlock& block) {
    const auto& b = block.bytes;
    if (b.size() != HEADER_BYTES || block.lastByteBits != 8 || b[0] != HEADER_FLAG ||
        b[1] > LAST_HEADER_TYPE || !block.checks()) {
        return SIZE_MAX;
    }
    return (size_t(b[12]) | size_t(b[13]) << 8) + 2; // with the flag and the check byte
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
        rules.mostBytes = namedLength_;
        FramedBlock block;
        if (!frameBlock(halves + at, count - at, rules, block)) {
            add(TapeSegment::Pulses, at, count);
            break;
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
