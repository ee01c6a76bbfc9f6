// The first stage of both comparators: samples that cannot be signal are replaced before they
// can enter any filter state.
//
// Removes what no recording of a tape can hold: not a number, infinity, or a lone sample far
// beyond both its neighbours and the level just before it (a bit error in a float file, a scratch
// on a digitised tape). Such a sample would otherwise ring through the filters or stay in their
// state for good.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace pc {

// A non-number becomes the sample before it; a lone spike the mean of its neighbours. Judging a
// sample by the one after it delays the signal by one sample. A signal that starts loud after
// silence passes (its second sample is as loud as its first), and so does a peak between two
// small samples of a loud signal at a low sample rate.
class SampleGuard {
  public:
    explicit SampleGuard(uint32_t sampleRate)
        : decay_(float(std::exp(-1.0 / (PEAK_HOLD_S * double(sampleRate))))),
          strideDecay_(float(std::exp(-double(PEAK_STRIDE) / (PEAK_HOLD_S * double(sampleRate))))) {
    }

    // Whether the first sample has been taken (from then on each sample fed gives one back).
    bool started() const { return started_; }

    // Takes a block of samples: out[k] for each sample given back (the one before each, cleaned;
    // none for the very first), their count returned. Keeps its state in registers, and follows
    // the recent peak once every PEAK_STRIDE samples.
    size_t feed(const float* in, size_t count, float* out) {
        size_t given = 0;
        size_t i = 0;
        if (!started_ && count > 0) {
            // The very first sample only starts the guard: it is judged by the one after it.
            float x = std::isfinite(in[0]) ? in[0] : held_;
            held_ = before_ = x > LIMIT ? LIMIT : x < -LIMIT ? -LIMIT : x;
            started_ = true;
            i = 1;
        }
        float held = held_, before = before_, peak = peak_, blockPeak = 0.0f;
        const float peakLimit = OUTLIER_RATIO * peak + FLOOR;
        // Nearly always no sample comes near the limit: then each is passed on as it is, one
        // behind, and only the peak is followed.
        if (i < count && quiet(in + i, count - i, peakLimit, blockPeak)) {
            // The held sample (the last block's last) is judged as ever.
            float h = held;
            if (std::fabs(h) > peakLimit &&
                std::fabs(h) >
                    OUTLIER_RATIO * std::max(std::fabs(before), std::fabs(in[i])) + FLOOR) {
                h = 0.5f * (before + in[i]);
            }
            out[given++] = h;
            if (count - i < 2) {
                before = h;
            }
            std::copy(in + i, in + count - 1, out + given);
            given += count - 1 - i;
            before_ = count - i >= 2 ? in[count - 2] : before;
            held_ = in[count - 1];
            peak_ = std::max(blockPeak, peak * std::pow(decay_, float(count - i)));
            return given;
        }
        float limitNow = peakLimit;
        blockPeak = 0.0f;
        for (; i < count; ++i) {
            float x = in[i];
            x = std::isfinite(x) ? x : held;
            x = x > LIMIT ? LIMIT : x < -LIMIT ? -LIMIT : x;
            float h = held;
            float magnitude = std::fabs(h);
            if (magnitude > limitNow &&
                magnitude > OUTLIER_RATIO * std::max(std::fabs(before), std::fabs(x)) + FLOOR) {
                h = 0.5f * (before + x);
                magnitude = std::fabs(h);
            }
            blockPeak = std::max(blockPeak, magnitude);
            if ((given & (PEAK_STRIDE - 1)) == PEAK_STRIDE - 1) {
                peak = std::max(blockPeak, peak * strideDecay_);
                blockPeak = 0.0f;
                limitNow = OUTLIER_RATIO * peak + FLOOR;
            }
            out[given++] = h;
            before = h;
            held = x;
        }
        held_ = held;
        before_ = before;
        peak_ = std::max(blockPeak, peak);
        return given;
    }

  private:
    // True when every sample is a number within `limit`; `largest` the largest magnitude.
    static bool quiet(const float* in, size_t count, float limit, float& largest) {
        float m[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float bad[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // x - x: not a number for a NaN or infinity
        size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            for (size_t k = 0; k < 4; ++k) {
                float x = in[i + k];
                m[k] = std::max(m[k], std::fabs(x));
                bad[k] += x - x;
            }
        }
        for (; i < count; ++i) {
            m[0] = std::max(m[0], std::fabs(in[i]));
            bad[0] += in[i] - in[i];
        }
        largest = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
        return std::isfinite(bad[0] + bad[1] + bad[2] + bad[3]) && largest <= limit;
    }

    static constexpr size_t PEAK_STRIDE = 16;
    static constexpr float OUTLIER_RATIO = 8.0f; // of the larger neighbour and the recent peak
    static constexpr float FLOOR = 0.01f;        // of full scale
    static constexpr float LIMIT = 16.0f;        // of full scale: beyond any real recording
    static constexpr double PEAK_HOLD_S = 0.005; // the recent peak's memory
    float decay_;
    float strideDecay_;
    float peak_ = 0.0f;
    bool started_ = false;
    float held_ = 0.0f;
    float before_ = 0.0f;
};

} // namespace pc
