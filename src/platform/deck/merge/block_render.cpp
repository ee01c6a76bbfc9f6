#include "platform/deck/merge/block_render.h"

#include <cmath>

namespace pc {

uint64_t renderBlock(const FoundBlock& timing, const std::vector<uint8_t>& bytes, uint64_t start,
                     std::vector<uint64_t>& edges) {
    const FramedBlock& b = timing.block;
    // Each half at its mean, on a clock kept in fractions of a tick, so that the block lasts as
    // long as the one measured.
    double at = double(start);
    auto half = [&](double ticks) {
        at += ticks;
        edges.push_back(uint64_t(std::llround(at)));
    };
    edges.push_back(start);
    // The pilot fills the time up to the sync.
    const double pilot = b.pilotHalves > 0 ? double(b.pilotTicks) / double(b.pilotHalves) : 0.0;
    const size_t pilotHalves = timing.pilotSpanHalves();
    for (size_t i = 0; i < pilotHalves; ++i) {
        half(pilot);
    }
    half(double(timing.syncHalves[0]));
    half(double(timing.syncHalves[1]));
    double zero = b.zeroHalves ? double(b.zeroTicks) / double(b.zeroHalves) : 0.0;
    double one = b.oneHalves ? double(b.oneTicks) / double(b.oneHalves) : 0.0;
    zero = zero > 0.0 ? zero : one / 2.0;
    one = one > 0.0 ? one : zero * 2.0;
    for (uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const double length = (byte >> bit & 1) ? one : zero;
            half(length);
            half(length);
        }
    }
    return edges.back();
}

} // namespace pc
