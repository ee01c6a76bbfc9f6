#include "platform/deck/signal/level/level_slicer.h"

#include <algorithm>
#include <cmath>

namespace pc {

LevelSlicer::LevelSlicer(uint32_t sampleRate)
    : average_(sampleRate), equaliser_(sampleRate, GROUP), envelope_(sampleRate, GROUP) {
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

void LevelSlicer::prime(float x, float noise) {
    equaliser_.prime(x);
    envelope_.prime(x, noise, average_.averaging());
}

void LevelSlicer::feed(const float* in, size_t count, uint64_t first, float noise,
                       std::vector<SlicedEdge>& edges, float* middled) {
    const bool averaging = average_.averaging();
    // Averaged, a half must last longer than hiss near an edge can hold the signal over.
    const double width = averaging ? std::max(minWidth_, average_.leastHalfSamples()) : minWidth_;
    // The parts run in registers through the block (nothing the loop writes can alias them).
    HissAverage average = average_;
    EdgeEqualiser equaliser = equaliser_;
    Envelope envelope = envelope_;
    float lastDiff = lastDiff_;
    unsigned inGroup = inGroup_;
    for (size_t i = 0; i < count; ++i) {
        const float lowPassed = in[i];
        const uint64_t n = first + i;
        const float mid = envelope.middle();
        const float smooth = averaging ? average.feed(lowPassed, n) : lowPassed;
        if (averaging) {
            // The low-passed signal's own crossings, which time the edges the mean tells.
            const float sharpDiff = lowPassed - mid;
            if ((sharpDiff > 0.0f) != (lastSharpDiff_ > 0.0f)) {
                (sharpDiff > 0.0f ? lastSharpUp_ : lastSharpDown_) =
                    double(n) - 1.0 + double(lastSharpDiff_ / (lastSharpDiff_ - sharpDiff));
            }
            lastSharpDiff_ = sharpDiff;
        }
        if (middled) {
            middled[i] = lowPassed - mid;
        }
        const float y = equaliser.feed(smooth);
        const float slope = y - recent_[(n - 1) % RECENT];
        recent_[n % RECENT] = y;
        envelope.feed(y);
        const float band = envelope.band();
        const float diff = y - mid;
        if ((diff > 0.0f) != (lastDiff > 0.0f)) {
            // Crossed the middle between the previous sample and this one.
            const double at = double(n) - 1.0 + double(lastDiff / (lastDiff - diff));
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
                const bool hissy = noise > DRIFT_NOISE * envelope.heldSwing();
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
                        const double expected = pendingAt_ - 0.5 * double(average.length() - 1);
                        const double exact = level_ ? lastSharpDown_ : lastSharpUp_;
                        const double near = 0.5 * double(average.length());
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
            average.edge(pendingAt_ - lastEdge_, n);
            lastEdge_ = pendingAt_;
            edgeSlope_ += (pendingSteep_ - edgeSlope_) * EDGE_SLOPE_RATE;
            edges.push_back(SlicedEdge{pendingAt_, n, level_});
        }
        if (++inGroup == GROUP) {
            inGroup = 0;
            envelope.endGroup(y, noise, averaging);
            equaliser.endGroup();
        }
    }
    if (!averaging) {
        average.keep(in, count, first);
    }
    average_ = average;
    equaliser_ = equaliser;
    envelope_ = envelope;
    lastDiff_ = lastDiff;
    inGroup_ = inGroup;
}

float LevelSlicer::steepest(uint64_t n, float direction, uint64_t& at) const {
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

double LevelSlicer::jumpAt(uint64_t n, float direction, float best, uint64_t bestAt,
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

} // namespace pc
