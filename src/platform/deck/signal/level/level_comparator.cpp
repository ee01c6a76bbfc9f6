#include "platform/deck/signal/level/level_comparator.h"

#include <algorithm>
#include <cmath>

namespace pc {
namespace {

// Factor of a one-pole smoother with this time constant, applied once per `every` samples.
float smoothing(double seconds, uint32_t sampleRate, unsigned every = 1) {
    return float(1.0 - std::exp(-double(every) / (seconds * double(sampleRate))));
}

} // namespace

LevelComparator::LevelComparator(uint32_t sampleRate)
    : guard_(sampleRate), equaliser_(sampleRate, GROUP), hissBox_(sampleRate), mender_(sampleRate) {
    constexpr double PI = 3.14159265358979323846;
    // The low-pass passes the tape signal's band (its fundamentals lie at 0.7-4 kHz; the delay
    // it adds is the same for every edge) and cuts the hiss above it.
    double cutoffHz = std::min(6000.0, 0.45 * double(sampleRate));
    lowPass_ = float(1.0 - std::exp(-2.0 * PI * cutoffHz / double(sampleRate)));
    attack_ = smoothing(0.001, sampleRate, GROUP);
    release_ = smoothing(0.05, sampleRate, GROUP);
    holdDecay_ = 1.0f - smoothing(3.0, sampleRate, GROUP);
    floor_ = 0.001f;
    // A low hysteresis keeps short pulses that a dull recording leaves small; the held swing it
    // is taken of keeps the gaps quiet all the same, and a noisy recording's band is set by its
    // hiss instead. The same at every sample rate: at 8 kHz a dull recording's short halves are
    // two small samples, and a higher band lost them.
    hysteresis_ = 0.1f;
    // Where a hiss is measured, the band is kept out of it: the median sample-to-sample change
    // is about the hiss's level after the low-pass, and 0.6 of it keeps a band that noise
    // crosses only with the signal.
    noiseBand_ = 0.6f;
    // Below 16 kHz an edge takes a sample or two and a drooping half cannot be told from it.
    driftRatio_ = sampleRate >= 16000 ? 0.3f : 0.0f;
    // Shorter than the shortest half-period worth reading (85 us), longer than a click; and
    // more than one sample, so that a click one sample wide never counts. Below 16 kHz the
    // sync's second half (210 us) may be above the band for a single sample: a change is taken
    // at the very sample that crossed.
    minWidth_ = sampleRate < 16000 ? 0.0 : std::max(0.000045 * double(sampleRate), 1.05);
    // A jump out of the band is looked for over the last 80 us: longer than a sharp edge takes,
    // shorter than the shortest half-period worth reading.
    jumpSamples_ =
        std::clamp<uint64_t>(uint64_t(std::lround(0.00008 * double(sampleRate))), 3, RECENT - 4);
}

float LevelComparator::steepest(uint64_t n, float direction, uint64_t& at) const {
    float best = 0.0f;
    at = n;
    for (uint64_t k = n + 1 - jumpSamples_; k <= n; ++k) {
        float change = (recent_[k % RECENT] - recent_[(k - 1) % RECENT]) * direction;
        if (change > best) {
            best = change;
            at = k;
        }
    }
    return best;
}

double LevelComparator::jumpAt(uint64_t n, float direction, float best, uint64_t bestAt,
                          float crossingSlope, double crossing) const {
    // Much steeper: the crossing was the slow drift of a drooping half.
    constexpr float STEEPER = 3.0f;
    if (best <= STEEPER * crossingSlope) {
        return crossing;
    }
    // Between samples bestAt - 1 and bestAt; the parabola through the changes around it.
    double offset = 0.0;
    if (bestAt < n) {
        float before =
            (recent_[(bestAt - 1) % RECENT] - recent_[(bestAt - 2) % RECENT]) * direction;
        float after = (recent_[(bestAt + 1) % RECENT] - recent_[bestAt % RECENT]) * direction;
        float den = before - 2.0f * best + after;
        offset =
            den != 0.0f ? std::clamp(0.5 * double(before - after) / double(den), -0.5, 0.5) : 0.0;
    }
    return double(bestAt) - 0.5 + offset;
}

void LevelComparator::measureHiss(size_t kept) {
    // Every 8th change is plenty for a median, and a block of a few hundred samples (a live
    // input's) still gives one.
    constexpr size_t STRIDE = 8;
    constexpr size_t LEAST = 16;
    changes_.clear();
    for (size_t i = 1; i < kept; i += STRIDE) {
        changes_.push_back(std::fabs(guarded_[i] - guarded_[i - 1]));
    }
    if (changes_.size() < LEAST) {
        return;
    }
    auto middle = changes_.begin() + long(changes_.size() / 2);
    std::nth_element(changes_.begin(), middle, changes_.end());
    // A block's median follows the last ones', so one odd block moves it only halfway.
    noise_ = measured_ ? 0.5f * (noise_ + *middle) : *middle;
    measured_ = true;
}

void LevelComparator::updateLevels() {
    high_ += (groupHigh_ - high_) * (groupHigh_ > high_ ? attack_ : release_);
    low_ += (groupLow_ - low_) * (groupLow_ < low_ ? attack_ : release_);
    float swing = 0.5f * (high_ - low_);
    held_ = std::max(held_ * holdDecay_, swing);
    mid_ = 0.5f * (high_ + low_);
    // The held swing keeps the hysteresis up through the gaps between blocks, so that hiss and
    // clicks there do not switch the comparator.
    // Averaged, the hiss left is small enough for a narrower band still.
    band_ = std::max(std::max((averaging_ ? hissHysteresis_ : hysteresis_) * held_,
                              (averaging_ ? hissNoiseBand_ : noiseBand_) * noise_),
                     floor_);
}

void LevelComparator::feed(const float* samples, size_t count, uint64_t firstIndex,
                           std::vector<double>& edges) {
    auto onEdge = [&edges](double at) { edges.push_back(at); };
    if (count == 0) {
        return;
    }
    // The filter runs on every sample and is all the per-sample arithmetic; the envelope moves
    // once per group of samples, on the group's extremes.
    const float a = lowPass_, b = 1.0f - lowPass_;
    float s1 = stage1_, s2 = stage2_, lastDiff = lastDiff_;
    float groupHigh = groupHigh_, groupLow = groupLow_;
    float mid = mid_, band = band_;
    unsigned inGroup = inGroup_;
    float filtered = filtered_, filteredHigh = filteredHigh_, filteredLow = filteredLow_;
    float filteredSteep = filteredSteep_;
    float lead = equaliser_.leadSamples();
    // Heavy hiss is averaged out over most of the shortest half, and then a half must last longer
    // than hiss near an edge can hold the signal over.
    if (measured_) {
        hissy_ = noise_ > (hissy_ ? hissyLeave_ : hissyEnter_) * held_;
    }
    const bool wasAveraging = averaging_, wasMending = mending_;
    mending_ = hissy_ && noise_ < hissAlone_ * held_;
    averaging_ = mending_ && hissBox_.active();
    if (averaging_ && !wasAveraging && firstIndex > 1) {
        hissBox_.resum(guard_.started() ? firstIndex - 2 : firstIndex - 1);
    }
    if (mending_ != wasMending) {
        // The mender reads the hissy signal only.
        mender_.flush();
        give(edges);
        mender_.reset();
    }
    const bool averaging = averaging_, mending = mending_;
    float lastSharpDiff = lastSharpDiff_;
    const double width = averaging ? std::max(minWidth_, hissBox_.leastHalfSamples()) : minWidth_;
    // First the guard, which holds each sample back by one, and the hiss's level, on the whole
    // block.
    if (guarded_.size() < count) {
        guarded_.resize(count);
    }
    const uint64_t firstKept = guard_.started() ? firstIndex - 1 : firstIndex;
    const size_t kept = guard_.block(samples, count, guarded_.data());
    measureHiss(kept);
    for (size_t i = 0; i < kept; ++i) {
        const float x = guarded_[i];
        const uint64_t n = firstKept + i;
        if (!primed_) {
            primed_ = true;
            s1 = s2 = high_ = low_ = groupHigh = groupLow = x;
            groupHigh_ = groupLow_ = x;
            filtered = filteredHigh = filteredLow = x;
            updateLevels();
            mid = mid_;
            band = band_;
        }
        s1 = s1 * b + x * a;
        s2 = s2 * b + s1 * a;
        float smooth = s2;
        if (!averaging) {
            hissBox_.keep(s2, n);
        } else {
            smooth = hissBox_(s2, n);
            const float sharpDiff = s2 - mid;
            if ((sharpDiff > 0.0f) != (lastSharpDiff > 0.0f)) {
                (sharpDiff > 0.0f ? lastSharpUp_ : lastSharpDown_) =
                    double(n) - 1.0 + double(lastSharpDiff / (lastSharpDiff - sharpDiff));
            }
            lastSharpDiff = sharpDiff;
        }
        if (mending) {
            mender_.sample(s2 - mid, n);
            if (mender_.overdue(n)) {
                mender_.flush();
                give(edges);
            }
        }
        // The lead that restores a dull playback's edges (zero on a sharp one).
        const float change = smooth - filtered;
        filtered = smooth;
        filteredHigh = smooth > filteredHigh ? smooth : filteredHigh;
        filteredLow = smooth < filteredLow ? smooth : filteredLow;
        const float size = change < 0.0f ? -change : change;
        filteredSteep = size > filteredSteep ? size : filteredSteep;
        const float y = smooth + lead * change;
        const float slope = y - recent_[(n - 1) % RECENT];
        recent_[n % RECENT] = y;
        groupHigh = y > groupHigh ? y : groupHigh;
        groupLow = y < groupLow ? y : groupLow;
        float diff = y - mid;
        if ((diff > 0.0f) != (lastDiff > 0.0f)) {
            // Crossed the middle between the previous sample and this one.
            double at = double(n) - 1.0 + double(lastDiff / (lastDiff - diff));
            (diff > 0.0f ? lastUp_ : lastDown_) = at;
            (diff > 0.0f ? lastUpSlope_ : lastDownSlope_) = slope < 0.0f ? -slope : slope;
        }
        lastDiff = diff;
        if (!pending_) {
            if (level_ ? diff < -band : diff > band) {
                // Out of the band. Taken only by a change about as steep as the recent edges':
                // the slow droop of a half, pushed across by a wobble of the baseline, waits for
                // the jump of the edge that follows. (Not on a hissy recording, whose changes
                // are all noise: there the band alone decides.)
                const float direction = level_ ? -1.0f : 1.0f;
                uint64_t steepAt = 0;
                const float steep = steepest(n, direction, steepAt);
                const bool hissy = noise_ > driftNoise_ * held_;
                if (steep >= driftRatio_ * edgeSlope_ || hissy) {
                    pending_ = true;
                    pendingSteep_ = steep;
                    pendingAt_ = level_ ? lastDown_ : lastUp_;
                    // Averaged, the signal is told from the hiss by the mean and timed by the
                    // low-passed signal's own crossing, which the mean's ramp would blur.
                    if (averaging) {
                        // The mean's crossing comes half its length late; the low-passed
                        // signal's is taken where it lies near that, and where hiss moved it
                        // further, the mean's stands.
                        const double expected = pendingAt_ - 0.5 * double(hissBox_.length() - 1);
                        const double exact = level_ ? lastSharpDown_ : lastSharpUp_;
                        const double near = 0.5 * double(hissBox_.length());
                        pendingAt_ = std::abs(exact - expected) <= near ? exact : expected;
                        // Never before the edge already given.
                        pendingAt_ = std::max(pendingAt_, lastEdge_);
                    }
                    // A playback whose halves droop back towards the baseline crosses the
                    // middle slowly, long before the jump of the next edge takes it out of the
                    // band: the edge is that jump, not the crossing. (On a hissy recording the
                    // steepest change is the hiss's, and the crossing stays.)
                    if (double(n) - pendingAt_ > double(jumpSamples_) && !hissy) {
                        pendingAt_ = jumpAt(n, direction, steep, steepAt,
                                            level_ ? lastDownSlope_ : lastUpSlope_, pendingAt_);
                    }
                }
            }
        } else if (level_ ? diff > band : diff < -band) {
            pending_ = false; // back where it came from: a click
        }
        // Taken once the signal has stayed over for the minimum width (at low sample rates that
        // may be at the very sample that crossed).
        if (pending_ && double(n) - pendingAt_ >= width) {
            pending_ = false;
            level_ = !level_;
            hissBox_.edge(pendingAt_ - lastEdge_, n);
            lastEdge_ = pendingAt_;
            edgeSlope_ += (pendingSteep_ - edgeSlope_) * EDGE_SLOPE_RATE;
            if (mending) {
                mender_.edge(pendingAt_, level_);
                give(edges);
            } else {
                onEdge(pendingAt_);
            }
        }
        if (++inGroup == GROUP) {
            inGroup = 0;
            groupHigh_ = groupHigh;
            groupLow_ = groupLow;
            updateLevels();
            mid = mid_;
            band = band_;
            groupHigh = groupLow = y;
            equaliser_.group(filteredHigh, filteredLow, filteredSteep);
            lead = equaliser_.leadSamples();
            filteredHigh = filteredLow = smooth;
            filteredSteep = 0.0f;
        }
    }
    stage1_ = s1;
    stage2_ = s2;
    lastDiff_ = lastDiff;
    groupHigh_ = groupHigh;
    groupLow_ = groupLow;
    inGroup_ = inGroup;
    filtered_ = filtered;
    lastSharpDiff_ = lastSharpDiff;
    filteredHigh_ = filteredHigh;
    filteredLow_ = filteredLow;
    filteredSteep_ = filteredSteep;
}

} // namespace pc
