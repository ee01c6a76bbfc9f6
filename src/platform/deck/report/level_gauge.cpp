#include "platform/deck/report/level_gauge.h"

#include <algorithm>
#include <cmath>

namespace pc::report {

void LevelGauge::start(uint32_t sampleRate) {
    *this = LevelGauge();
    rate_ = sampleRate;
    probeSamples_ = std::max<size_t>(4, size_t(std::lround(sampleRate * PROBE_MS / 1000.0)));
    buffer_.assign(probeSamples_ + 1, 0.0f);
    changes_.reserve(size_t(PROBES_PER_WINDOW) * HISS_CHANGES_PER_PROBE);
}

void LevelGauge::feed(const float* samples, size_t count) {
    if (rate_ == 0) {
        return;
    }
    samples_ += count;
    if (!primed_ && count > 0) {
        primed_ = true;
        buffer_[0] = samples[0];
    }
    while (count > 0) {
        size_t take = std::min(count, probeSamples_ - filled_);
        std::copy(samples, samples + take, buffer_.begin() + 1 + long(filled_));
        filled_ += take;
        samples += take;
        count -= take;
        if (filled_ == probeSamples_) {
            probe();
        }
    }
}

void LevelGauge::finish() {
    if (filled_ > 0) {
        probe();
    }
    if (openProbes_ > 0) {
        closeWindow();
    }
}

void LevelGauge::probe() {
    const float* x = buffer_.data() + 1;
    const size_t n = filled_;
    float high = x[0], low = x[0];
    uint32_t clipped = 0;
    float sum = 0.0f, squares = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        high = x[i] > high ? x[i] : high;
        low = x[i] < low ? x[i] : low;
        clipped += std::fabs(x[i]) >= CLIP_LEVEL ? 1 : 0;
        sum += x[i];
        squares += x[i] * x[i];
    }
    const size_t step = std::max<size_t>(1, n / HISS_CHANGES_PER_PROBE);
    for (size_t i = step / 2; i < n; i += step) {
        changes_.push_back(std::fabs(x[i] - x[long(i) - 1]));
    }
    const float swing = high - low;
    if (openProbes_ == 0) {
        // (The widest swing there is: a window of only the tape's last few samples has no
        // probe whole enough to show a dropout.)
        open_ = LevelWindow{high, low, 0.0f, 0.0f, 2.0f, 0, 0};
        openSum_ = openSquares_ = 0.0;
    }
    openSum_ += sum;
    openSquares_ += squares;
    open_.high = std::max(open_.high, high);
    open_.low = std::min(open_.low, low);
    if (n == probeSamples_) {
        open_.leastSwing = std::min(open_.leastSwing, swing);
    }
    open_.clipped += clipped;
    open_.samples += uint32_t(n);
    buffer_[0] = x[n - 1];
    filled_ = 0;
    if (++openProbes_ == probesPerWindow_) {
        closeWindow();
    }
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
