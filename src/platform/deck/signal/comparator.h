// The cassette interface's comparator, in software: audio samples in, level changes out. Every
// audio input (a file, the sound card) gets its comparator from makeComparator, so that all of
// them read alike and the user's choice (the host option --slope) reaches each.
//
// Two readings of the signal, each a chain of stages that hand on what they make, in this order:
//
//   the level comparator (level/level_comparator.h), the default:
//     SampleGuard       sample_guard.h          samples that cannot be signal replaced
//     HissGauge         hiss_gauge.h            the hiss's level, block by block
//     LowPass           low_pass.h              hiss above the tape's band cut (at 6 kHz)
//     LevelSlicer       level/level_slicer.h    edges where the signal leaves a band around its
//                                               middle, with its parts in this order:
//       HissAverage       level/hiss_average.h    heavy hiss averaged out over a short half
//       EdgeEqualiser     level/edge_equaliser.h  a dull playback's edges steepened again
//       Envelope          level/envelope.h        the signal's middle and the band around it
//     HalfMender        level/half_mender.h     under heavy hiss, halves no block can have read
//                                               again
//
//   the slope comparator (slope/slope_comparator.h), for hum and a wandering baseline:
//     SampleGuard       sample_guard.h
//     StepFinder        slope/step_finder.h     edges where the signal jumps, with its parts:
//       NoiseGauge        slope/noise_gauge.h     the hiss's level, sample by sample
//       LowPass           low_pass.h              hiss above the tape's band cut (at 7 kHz)
//
// A new stage goes in its place in one of these chains: in this folder when both use it, in the
// comparator's own folder otherwise, with a test of its own named after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pc {

class EdgeComparator {
  public:
    virtual ~EdgeComparator() = default;
    // Feeds count samples; the first has absolute index firstIndex (one more than the last
    // block's last). Appends each level change found to `edges`, as its position in samples
    // from the start (fractional), in time order. Only changes matter, never the polarity.
    virtual void feed(const float* samples, size_t count, uint64_t firstIndex,
                      std::vector<double>& edges) = 0;
    // The input has ended: appends the level changes still held back.
    virtual void finish(std::vector<double>& edges) = 0;
};

enum class ComparatorKind {
    Level, // the default: best on hiss, dull and weak playbacks
    Slope, // better on hum and a strongly wandering baseline, worse on heavy hiss
};

// The reading every audio input opened from now on uses (the level comparator until chosen).
void chooseComparator(ComparatorKind kind);
ComparatorKind chosenComparator();

std::unique_ptr<EdgeComparator> makeComparator(ComparatorKind kind, uint32_t sampleRate);
// The chosen one.
std::unique_ptr<EdgeComparator> makeComparator(uint32_t sampleRate);

} // namespace pc
