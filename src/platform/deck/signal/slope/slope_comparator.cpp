#include "platform/deck/signal/slope/slope_comparator.h"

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
    const size_t warming = noise_.feed(samples_.data(), kept, levels_.data());
    lowPass_.feed(samples_.data(), kept, samples_.data());
    steps_.feed(samples_.data(), levels_.data(), kept, first, warming, edges);
}

} // namespace pc
