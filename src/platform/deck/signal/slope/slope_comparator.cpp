/*
 * Passes each block through the sample guard into the step finder; both carry state from call to
 * call, so blocks must come in order, without gaps.
 */
#include "platform/deck/signal/slope/slope_comparator.h"

namespace pc {

SlopeComparator::SlopeComparator(uint32_t sampleRate) : guard_(sampleRate), steps_(sampleRate) {}

void SlopeComparator::feed(const float* samples, size_t count, uint64_t firstIndex,
                           std::vector<double>& edges) {
    // The guard holds each sample back by one.
    if (samples_.size() < count) {
        samples_.resize(count);
    }
    // Asked before the guard takes this block: if a later block starts at 100, the first sample
    // out is the held one, 99.
    const uint64_t first = guard_.started() ? firstIndex - 1 : firstIndex;
    const size_t kept = guard_.feed(samples, count, samples_.data());
    if (kept == 0) {
        return;
    }
    if (!primed_) {
        primed_ = true;
        steps_.prime(samples_[0]);
    }
    steps_.feed(samples_.data(), kept, first, edges);
}

} // namespace pc
