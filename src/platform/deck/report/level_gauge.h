// Measures a recording's level along the tape, window by window, for the report: how loud the
// signal is, how loud the hiss under it, where it clips and where it drops out. It changes
// nothing in the signal; the deck reads the same samples through the comparator.
#pragma once

#include "platform/deck/report/hum_gauge.h"
#include "platform/deck/report/report.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc::report {

// A probe: the shortest stretch whose swing is measured. Longer than any half a block has (the
// pilot's is 0.62 ms), so a probe inside a block always holds a whole swing, and one that does
// not has lost the signal. Its mean is the hum gauge's box (hum_gauge.h).
constexpr double PROBE_MS = 1000.0 / HUM_BOX_RATE_HZ; // 2.5 ms
// A window: the figures kept for the level along the tape.
constexpr unsigned PROBES_PER_WINDOW = 20; // 50 ms
// The hiss is the median change between neighbouring samples, taken at this many places per
// probe: the tape signal's edges are a few samples in every hundred, so they hardly move it
// (a window's median of its probes' medians of 3 changes is within about 20 % of the hiss's
// level).
constexpr unsigned HISS_CHANGES_PER_PROBE = 3;
// For white hiss, the median change between samples is 0.6745 * sqrt(2) of its RMS level.
constexpr float MEDIAN_CHANGE_TO_RMS = 1.0f / (0.6745f * 1.41421356f);
// A sample this near full scale is clipped (8-bit full scale is 127/128).
constexpr float CLIP_LEVEL = 0.99f;
// Past this many windows, neighbours merge and windows last twice as long, so that a recording
// of any length keeps a bounded number (2^16 windows of 50 ms is 55 minutes).
constexpr size_t MAX_WINDOWS = size_t(1) << 16;

class LevelGauge {
  public:
    void start(uint32_t sampleRate);
    // Samples in order, full scale -1 to 1. The mean of each probe completed is added to
    // `probeMeans` (when given), at probeRateHz().
    void feed(const float* samples, size_t count, std::vector<float>* probeMeans = nullptr);
    double probeRateHz() const { return probeSamples_ != 0 ? double(rate_) / probeSamples_ : 0.0; }
    // The recording has ended: the open window is kept.
    void finish();
    // What it measured (windows, their length), into `level`.
    void fill(TakeLevel& level) const;

  private:
    // One probe's samples, `before` the one before them.
    float probe(const float* x, size_t n, float before);
    void closeWindow();
    void mergeWindows();

    uint32_t rate_ = 0;
    size_t probeSamples_ = 0;
    unsigned probesPerWindow_ = PROBES_PER_WINDOW;
    std::vector<float> buffer_; // a probe that came in parts
    size_t filled_ = 0;
    float last_ = 0.0f; // the sample before the next probe
    bool primed_ = false;
    LevelWindow open_;
    double openSum_ = 0.0; // of the open window's samples, and of their squares
    double openSquares_ = 0.0;
    unsigned openProbes_ = 0;
    std::vector<float> changes_; // the open window's probes' median changes, for its hiss
    uint32_t placement_ = 1;     // where in the next probe they are taken
    std::vector<LevelWindow> windows_;
    uint64_t samples_ = 0;
};

} // namespace pc::report
