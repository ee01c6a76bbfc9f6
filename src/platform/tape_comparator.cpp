#include "platform/tape_comparator.h"

#include <algorithm>
#include <cmath>

namespace pc {
namespace {

// Per-sample factor of a one-pole smoother with this time constant.
float smoothing(double seconds, uint32_t sampleRate) {
    return float(1.0 - std::exp(-1.0 / (seconds * double(sampleRate))));
}

} // namespace

Comparator::Comparator(uint32_t sampleRate) {
    constexpr double PI = 3.14159265358979323846;
    // The low-pass passes the tape signal's band (its fundamentals lie at 0.7-4 kHz) and cuts
    // hiss above it; at low sample rates it stays well below the Nyquist frequency.
    double cutoffHz = std::min(8000.0, 0.45 * double(sampleRate));
    lowPass_ = float(1.0 - std::exp(-2.0 * PI * cutoffHz / double(sampleRate)));
    attack_ = smoothing(0.001, sampleRate);
    release_ = smoothing(0.3, sampleRate);
    holdDecay_ = 1.0f - smoothing(3.0, sampleRate);
    floor_ = 0.001f;
    // Shorter than the shortest half-period worth reading (85 us), longer than a click.
    minWidth_ = 0.000045 * double(sampleRate);
}

} // namespace pc
