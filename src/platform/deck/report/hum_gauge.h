// Measures mains hum in a recording for the report: its amplitude at 50 and at 60 Hz, frame by
// frame, beside the amplitude at frequencies no hum has (so broadband rumble is not taken for
// hum). It changes nothing in the signal.
//
// It is fed the means of the samples over boxes of about 2.5 ms (the level gauge's probes):
// averaging keeps the hum and removes the tape signal, whose pilot (807 Hz) falls on the box's
// second zero and whose bits (1 to 2 kHz) lie beyond it. The means (about 400 a second) pass a
// Goertzel filter per frequency over frames of about a second, a bin of 1 Hz.
#pragma once

#include "platform/deck/report/report.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc::report {

constexpr double HUM_BOX_RATE_HZ = 400.0;
constexpr unsigned HUM_FRAME_BOXES = 400; // about a second
// 50 and 60 Hz, and two references that are no harmonic of either.
constexpr double HUM_FREQUENCIES_HZ[] = {50.0, 60.0, 35.0, 85.0};
constexpr size_t HUM_LINES = sizeof(HUM_FREQUENCIES_HZ) / sizeof(HUM_FREQUENCIES_HZ[0]);
// Frames kept for the medians; past this, every other one is dropped (about 18 hours).
constexpr size_t MAX_HUM_FRAMES = size_t(1) << 16;

class HumGauge {
  public:
    // boxRateHz: the means' rate, about HUM_BOX_RATE_HZ.
    void start(double boxRateHz);
    void feed(const float* boxMeans, size_t count);
    void finish() {}
    // The medians over the frames, into `level` (hum50, hum60, humReference).
    void fill(TakeLevel& level) const;

  private:
    void closeFrame();

    bool started_ = false;
    double coefficients_[HUM_LINES] = {};
    double s1_[HUM_LINES] = {};
    double s2_[HUM_LINES] = {};
    unsigned inFrame_ = 0;
    double frameMean_ = 0.0; // the frame's DC level, taken out of the next frame's boxes
    double frameSum_ = 0.0;
    std::vector<float> frames_[HUM_LINES]; // each frame's amplitude at each frequency
    unsigned keepEvery_ = 1;
    uint64_t framesSeen_ = 0;
};

} // namespace pc::report
