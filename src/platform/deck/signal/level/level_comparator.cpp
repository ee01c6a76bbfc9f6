/*
 * Turns blocks of samples into edge times, filtering each block in place in one buffer. Whether to
 * average and mend is settled before the block is filtered, from the hiss and swing measured
 * earlier, and holds for the whole block. Blocks must come in order, since the stages carry state
 * from one to the next.
 */
#include "platform/deck/signal/level/level_comparator.h"

namespace pc {

LevelComparator::LevelComparator(uint32_t sampleRate, const Setting& setting)
    : guard_(sampleRate), highPassed_(setting.highPassHz > 0.0),
      highPass_(sampleRate, setting.highPassHz), lowPass_(sampleRate, setting.lowPass), slicer_(sampleRate), mender_(sampleRate) {}

void LevelComparator::feed(const float* samples, size_t count, uint64_t firstIndex,
                           std::vector<double>& edges) {
    if (count == 0) {
        return;
    }
    // Heavy hiss (as the blocks before measured it) is averaged out over most of the shortest
    // half, and mended where there is signal in it.
    const float held = slicer_.heldSwing();
    // Two thresholds stop the mode flickering: at a held swing of 0.4, hiss must pass 0.06 to
    // enter and fall to 0.048 to leave.
    if (gauge_.measured()) {
        hissy_ = gauge_.level() > (hissy_ ? HISSY_LEAVE : HISSY_ENTER) * held;
    }
    const bool wasAveraging = slicer_.averaging(), wasMending = mending_;
    mending_ = hissy_ && gauge_.level() < HISS_ALONE * held;
    const bool averaging = mending_ && slicer_.canAverage();
    slicer_.setAveraging(averaging);
    // The sum restarts from the newest sample already sliced: at firstIndex 1000 the guard gives
    // back 999 next, so that is 998. Requiring firstIndex above 1 keeps the subtraction from
    // wrapping.
    if (averaging && !wasAveraging && firstIndex > 1) {
        slicer_.resumAverage(guard_.started() ? firstIndex - 2 : firstIndex - 1);
    }
    // Runs before this block's edges are appended, so those held back come out ahead of them.
    if (mending_ != wasMending) {
        // The mender reads the hissy signal only.
        mender_.finish(edges);
        mender_.reset();
    }
    // The guard holds each sample back by one.
    if (samples_.size() < count) {
        samples_.resize(count);
        middled_.resize(count);
    }
    const uint64_t first = guard_.started() ? firstIndex - 1 : firstIndex;
    const size_t kept = guard_.feed(samples, count, samples_.data());
    if (highPassed_ && kept > 0) {
        if (!primed_) {
            highPass_.prime(samples_[0]);
        }
        highPass_.feed(samples_.data(), kept, samples_.data());
    }
    gauge_.feed(samples_.data(), kept);
    // A first block of one sample gives nothing back, so priming waits for the next.
    if (kept == 0) {
        return;
    }
    if (!primed_) {
        primed_ = true;
        lowPass_.prime(samples_[0]);
        slicer_.prime(samples_[0], gauge_.level());
    }
    lowPass_.feed(samples_.data(), kept, samples_.data());
    sliced_.clear();
    slicer_.feed(samples_.data(), kept, first, gauge_.level(), sliced_,
                 mending_ ? middled_.data() : nullptr);
    if (mending_) {
        mender_.feed(middled_.data(), kept, first, sliced_, edges);
    } else {
        for (const SlicedEdge& edge : sliced_) {
            edges.push_back(edge.at);
        }
    }
}

} // namespace pc
