/*
 * Runs one Goertzel filter per frequency over the box means and keeps an amplitude for each kept
 * frame. start must come first: it clears the old state and sets the coefficients, and feed
 * ignores data until then. fill takes medians over the kept frames, so a brief loud passage hardly
 * moves the result.
 */
#include "platform/deck/report/hum_gauge.h"

#include <algorithm>
#include <cmath>

namespace pc::report {

namespace {
constexpr double PI = 3.14159265358979323846;

double median(std::vector<float> values) {
    if (values.empty()) {
        return 0.0;
    }
    // With an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
    auto middle = values.begin() + long(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}
} // namespace

void HumGauge::start(double boxRateHz) {
    *this = HumGauge();
    started_ = boxRateHz > 0.0;
    for (size_t k = 0; k < HUM_LINES; ++k) {
        coefficients_[k] = 2.0 * std::cos(2.0 * PI * HUM_FREQUENCIES_HZ[k] / boxRateHz);
    }
}

void HumGauge::feed(const float* boxMeans, size_t count) {
    if (!started_) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        frameSum_ += boxMeans[i];
        const double x = boxMeans[i] - frameMean_;
        for (size_t k = 0; k < HUM_LINES; ++k) {
            const double s = x + coefficients_[k] * s1_[k] - s2_[k];
            s2_[k] = s1_[k];
            s1_[k] = s;
        }
        if (++inFrame_ == HUM_FRAME_BOXES) {
            closeFrame();
        }
    }
}

void HumGauge::closeFrame() {
    if (framesSeen_++ % keepEvery_ == 0) {
        for (size_t k = 0; k < HUM_LINES; ++k) {
            // Goertzel's squared magnitude: a sine of amplitude A at this frequency has a root
            // near 200 * A, which 2 / 400 turns back into A. Rounding can leave it just below
            // zero, hence the max.
            const double power = s1_[k] * s1_[k] + s2_[k] * s2_[k] - coefficients_[k] * s1_[k] * s2_[k];
            frames_[k].push_back(float(2.0 * std::sqrt(std::max(0.0, power)) / HUM_FRAME_BOXES));
        }
        if (frames_[0].size() == MAX_HUM_FRAMES) {
            for (auto& line : frames_) {
                for (size_t i = 0; 2 * i < line.size(); ++i) {
                    line[i] = line[2 * i];
                }
                line.resize(line.size() / 2);
            }
            // The frames kept so far are now the even-numbered ones, so later frames must join at
            // the same spacing.
            keepEvery_ *= 2;
        }
    }
    for (size_t k = 0; k < HUM_LINES; ++k) {
        s1_[k] = s2_[k] = 0.0;
    }
    frameMean_ = frameSum_ / HUM_FRAME_BOXES;
    frameSum_ = 0.0;
    inFrame_ = 0;
}

void HumGauge::fill(TakeLevel& level) const {
    level.hum50 = median(frames_[0]);
    level.hum60 = median(frames_[1]);
    level.humReference = std::max(median(frames_[2]), median(frames_[3]));
}

} // namespace pc::report
