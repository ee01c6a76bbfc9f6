#include "platform/deck/report/level_gauge.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pc::report {

void LevelGauge::start(uint32_t sampleRate) {
    *this = LevelGauge();
    rate_ = sampleRate;
    probeSamples_ = std::max<size_t>(4, size_t(std::lround(sampleRate * PROBE_MS / 1000.0)));
    buffer_.assign(probeSamples_, 0.0f);
    changes_.reserve(size_t(PROBES_PER_WINDOW) * HISS_CHANGES_PER_PROBE);
}

void LevelGauge::feed(const float* samples, size_t count, std::vector<float>* probeMeans) {
    if (rate_ == 0 || count == 0) {
        return;
    }
    samples_ += count;
    if (!primed_) {
        primed_ = true;
        last_ = samples[0];
    }
    while (count > 0) {
        float mean = 0.0f;
        if (filled_ == 0 && count >= probeSamples_) {
            // A whole probe in place.
            mean = probe(samples, probeSamples_, last_);
            last_ = samples[probeSamples_ - 1];
            samples += probeSamples_;
            count -= probeSamples_;
        } else {
            size_t take = std::min(count, probeSamples_ - filled_);
            std::copy(samples, samples + take, buffer_.begin() + long(filled_));
            filled_ += take;
            samples += take;
            count -= take;
            if (filled_ < probeSamples_) {
                break;
            }
            mean = probe(buffer_.data(), probeSamples_, last_);
            last_ = buffer_[probeSamples_ - 1];
            filled_ = 0;
        }
        if (probeMeans) {
            probeMeans->push_back(mean);
        }
    }
}

void LevelGauge::finish() {
    if (filled_ > 0) {
        probe(buffer_.data(), filled_, last_);
        filled_ = 0;
    }
    if (openProbes_ > 0) {
        closeWindow();
    }
}

namespace {

// A probe's highest and lowest sample, the sum of its samples and of their squares, and how
// many are clipped: the only work done on every sample, so four at a time where the processor
// has SSE (every x86-64 one does). Clipped samples are counted only in a probe that reaches
// full scale.
struct ProbeSums {
    float high, low, sum, squares, clipped;
};

ProbeSums sumProbe(const float* x, size_t n) {
    ProbeSums r{x[0], x[0], 0.0f, 0.0f, 0.0f};
    size_t i = 0;
#if defined(__SSE2__)
    __m128 high = _mm_set1_ps(x[0]), low = high, sum = _mm_setzero_ps(), squares = sum;
    __m128 sum2 = sum, squares2 = sum;
    for (; i + 8 <= n; i += 8) {
        // Eight at a time, the sums in two chains that do not wait on each other.
        const __m128 v = _mm_loadu_ps(x + i), w = _mm_loadu_ps(x + i + 4);
        high = _mm_max_ps(high, _mm_max_ps(v, w));
        low = _mm_min_ps(low, _mm_min_ps(v, w));
        sum = _mm_add_ps(sum, v);
        sum2 = _mm_add_ps(sum2, w);
        squares = _mm_add_ps(squares, _mm_mul_ps(v, v));
        squares2 = _mm_add_ps(squares2, _mm_mul_ps(w, w));
    }
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        high = _mm_max_ps(high, v);
        low = _mm_min_ps(low, v);
        sum = _mm_add_ps(sum, v);
        squares = _mm_add_ps(squares, _mm_mul_ps(v, v));
    }
    sum = _mm_add_ps(sum, sum2);
    squares = _mm_add_ps(squares, squares2);
    // The four lanes folded into one: two, then one.
    high = _mm_max_ps(high, _mm_movehl_ps(high, high));
    low = _mm_min_ps(low, _mm_movehl_ps(low, low));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    squares = _mm_add_ps(squares, _mm_movehl_ps(squares, squares));
    high = _mm_max_ss(high, _mm_shuffle_ps(high, high, 1));
    low = _mm_min_ss(low, _mm_shuffle_ps(low, low, 1));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
    squares = _mm_add_ss(squares, _mm_shuffle_ps(squares, squares, 1));
    r.high = _mm_cvtss_f32(high);
    r.low = _mm_cvtss_f32(low);
    r.sum = _mm_cvtss_f32(sum);
    r.squares = _mm_cvtss_f32(squares);
#endif
    for (; i < n; ++i) {
        const float v = x[i];
        r.high = std::max(r.high, v);
        r.low = std::min(r.low, v);
        r.sum += v;
        r.squares += v * v;
    }
    if (r.high >= CLIP_LEVEL || r.low <= -CLIP_LEVEL) {
        for (size_t k = 0; k < n; ++k) {
            r.clipped += std::fabs(x[k]) >= CLIP_LEVEL ? 1.0f : 0.0f;
        }
    }
    return r;
}

} // namespace

float LevelGauge::probe(const float* x, size_t n, float before) {
    const ProbeSums p = sumProbe(x, n);
    // Three changes at places that move from probe to probe, so that they never lock onto a
    // tone's edges; their median is kept. (The median of such medians is the changes' own
    // median, for hiss, and an edge among the three is passed over.)
    static_assert(HISS_CHANGES_PER_PROBE == 3, "a probe's changes are taken as a median of 3");
    const size_t step = std::max<size_t>(1, n / HISS_CHANGES_PER_PROBE);
    placement_ = placement_ * 1664525u + 1013904223u;
    const size_t k0 = size_t((uint64_t(placement_ >> 16) * step) >> 16), // in [0, step)
        k1 = std::min(k0 + step, n - 1),
                 k2 = std::min(k0 + 2 * step, n - 1);
    auto change = [&](size_t k) { return std::fabs(x[k] - (k > 0 ? x[k - 1] : before)); };
    const float a = change(k0), b = change(k1), c = change(k2);
    changes_.push_back(std::max(std::min(a, b), std::min(std::max(a, b), c)));
    const float swing = p.high - p.low;
    if (openProbes_ == 0) {
        // (The widest swing there is: a window of only the tape's last few samples has no
        // probe whole enough to show a dropout.)
        open_ = LevelWindow{p.high, p.low, 0.0f, 0.0f, 2.0f, 0, 0};
        openSum_ = openSquares_ = 0.0;
    }
    openSum_ += p.sum;
    openSquares_ += p.squares;
    open_.high = std::max(open_.high, p.high);
    open_.low = std::min(open_.low, p.low);
    if (n == probeSamples_) {
        open_.leastSwing = std::min(open_.leastSwing, swing);
    }
    open_.clipped += uint32_t(p.clipped);
    open_.samples += uint32_t(n);
    if (++openProbes_ == probesPerWindow_) {
        closeWindow();
    }
    return p.sum / float(n);
}

void LevelGauge::closeWindow() {
    if (!changes_.empty()) {
        auto middle = changes_.begin() + long(changes_.size() / 2);
        std::nth_element(changes_.begin(), middle, changes_.end());
        open_.hiss = *middle * MEDIAN_CHANGE_TO_RMS;
    }
    changes_.clear();
    if (open_.samples > 0) {
        const double mean = openSum_ / open_.samples;
        open_.rms = float(std::sqrt(std::max(0.0, openSquares_ / open_.samples - mean * mean)));
    }
    windows_.push_back(open_);
    openProbes_ = 0;
    if (windows_.size() == MAX_WINDOWS) {
        mergeWindows();
    }
}

void LevelGauge::mergeWindows() {
    size_t kept = 0;
    for (size_t i = 0; i + 1 < windows_.size(); i += 2) {
        const LevelWindow& a = windows_[i];
        const LevelWindow& b = windows_[i + 1];
        windows_[kept++] = LevelWindow{std::max(a.high, b.high), std::min(a.low, b.low),
                                       std::sqrt(0.5f * (a.rms * a.rms + b.rms * b.rms)),
                                       0.5f * (a.hiss + b.hiss),
                                       std::min(a.leastSwing, b.leastSwing),
                                       a.clipped + b.clipped, a.samples + b.samples};
    }
    windows_.resize(kept);
    probesPerWindow_ *= 2;
}

void LevelGauge::fill(TakeLevel& level) const {
    level.sampleRate = rate_;
    level.samples = samples_;
    level.windowSeconds =
        rate_ != 0 ? double(probeSamples_) * probesPerWindow_ / double(rate_) : 0.0;
    level.windows = windows_;
    if (openProbes_ > 0) {
        level.windows.push_back(open_);
    }
}

} // namespace pc::report
