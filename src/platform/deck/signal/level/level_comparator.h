// The level comparator, the default reading of an audio input: the stages of
// signal/comparator.h's first chain, composed. Each block passes the guard, the hiss gauge and
// the low-pass, then the slicer; under heavy hiss (at any sample rate, averaged or not) the
// slicer's edges then pass the half mender, which holds them back by a few halves and reads again
// the halves no recording can have. The band reading puts a high-pass after the guard and sets
// the low-pass lower.
#pragma once

#include "platform/deck/signal/comparator.h"
#include "platform/deck/signal/hiss_gauge.h"
#include "platform/deck/signal/level/half_mender.h"
#include "platform/deck/signal/level/high_pass.h"
#include "platform/deck/signal/level/level_slicer.h"
#include "platform/deck/signal/low_pass.h"
#include "platform/deck/signal/sample_guard.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class LevelComparator final : public EdgeComparator {
  public:
    // A reading's settings: a high-pass after the guard (0: none) and the low-pass.
    struct Setting {
        double highPassHz = 0.0;
        LowPass::Setting lowPass = LowPass::LEVEL;
    };
    explicit LevelComparator(uint32_t sampleRate) : LevelComparator(sampleRate, Setting{}) {}
    LevelComparator(uint32_t sampleRate, const Setting& setting);

    void feed(const float* samples, size_t count, uint64_t firstIndex,
              std::vector<double>& edges) override;
    void finish(std::vector<double>& edges) override { mender_.finish(edges); }

  private:
    // Of the held swing: the hiss's level that makes it heavy enough to be averaged out, and that
    // ends it; hiss with no signal in it (nothing to mend).
    static constexpr float HISSY_ENTER = 0.15f;
    static constexpr float HISSY_LEAVE = 0.12f;
    static constexpr float HISS_ALONE = 0.7f;

    SampleGuard guard_;
    bool highPassed_;
    HighPass highPass_;
    HissGauge gauge_;
    LowPass lowPass_;
    LevelSlicer slicer_;
    HalfMender mender_;
    bool primed_ = false;
    bool hissy_ = false;   // the hiss is loud enough to be averaged out...
    bool mending_ = false; // ...and there is signal in it: the half mender reads it
    // A block on its way through the stages.
    std::vector<float> samples_;
    std::vector<float> middled_; // the low-passed samples less their middle, for the mender
    std::vector<SlicedEdge> sliced_;
};

} // namespace pc
