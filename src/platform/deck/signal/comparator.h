// The cassette interface's comparator, in software: audio samples in, level changes out. Every
// audio input (a file, the sound card) gets its comparators from makeComparator, so that all of
// them read alike and the user's choice (the host option --reading) reaches each. A file is read
// with every reading and its blocks chosen among theirs (deck/merge/); the sound card's input
// with one.
//
// Three readings of the signal, each a chain of stages that hand on what they make, in this
// order:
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
//   the band reading: the level comparator's chain with a high-pass after the guard,
//     HighPass          level/high_pass.h       rumble and pink hiss below the tape's band cut
//                                               (at 300 Hz)
//   and its low-pass at 4 kHz;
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
#include <string>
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
    Band,  // the level comparator behind a high-pass: for rumble and pink hiss under the signal
};

// The readings worth having, the default first: a file input is read with each of them, and
// its blocks are chosen among theirs (deck/merge/).
const std::vector<ComparatorKind>& everyReading();
// A reading's name ("level", "slope", "band"), and the reading of a name (false for none).
const char* comparatorName(ComparatorKind kind);
bool comparatorNamed(const std::string& name, ComparatorKind& kind);

// One reading for every audio input opened from now on (--slope, --reading): a file input is
// then read with it alone.
void chooseComparator(ComparatorKind kind);
// Every reading for file inputs, the level comparator for the sound card's input: the default.
void chooseEveryReading();
bool everyReadingChosen();
// The reading of an input read one way only: the one chosen, else the default.
ComparatorKind chosenComparator();

std::unique_ptr<EdgeComparator> makeComparator(ComparatorKind kind, uint32_t sampleRate);
// The chosen one.
std::unique_ptr<EdgeComparator> makeComparator(uint32_t sampleRate);

} // namespace pc
