#include "platform/deck/signal/slope/slope_comparator.h"

#include <algorithm>

namespace pc {

SlopeComparator::SlopeComparator(uint32_t sampleRate)
    : guard_(sampleRate), lowPass_(sampleRate, LowPass::SLOPE), steps_(sampleRate) {}

void SlopeComparator::feed(const float* samples, size_t count, uint64_t firstIndex,
                           std::vector<double>& edges) {
    // The guard holds each sample back by one.
    if (samples_.size() < count) {
        samples_.resize(count);
        levels_.resize(count);
    }
    const uint64_t first = guard_.started() ? firstIndex - 1 : firstIndex;
    const size_t kept = guard_.feed(samples, count, samples_.data());
    if (kept == 0) {
        return;
    }
    if (!primed_) {
        primed_ = true;
        lowPass_.prime(samples_[0]);
    }
    // The gauge and the low-pass a few samples at a time in turn: each is one long chain of
    // dependent steps, and side by side the processor runs both at once.
    constexpr size_t STRIDE = 16;
    size_t warming = 0;
    for (size_t at = 0; at < kept; at += STRIDE) {
        const size_t n = std::min(STRIDE, kept - at);
        warming += noise_.feed(samples_.data() + at, n, levels_.data() + at);
        lowPass_.feed(samples_.data() + at, n, samples_.data() + at);
    }
    steps_.feed(samples_.data(), levels_.data(), kept, first, warming, edges);
}

} // namespace pc
