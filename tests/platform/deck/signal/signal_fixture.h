// Signals for the comparators' tests: edges laid out in samples, the playbacks of a worn and of a
// dull cassette deck, and the comparison of recorded with recovered edges.
#pragma once

#include "platform/deck/signal/comparator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace test {

constexpr uint32_t RATE = 44100;

// Level changes every `halves` samples (fractional), from `start` on.
std::vector<double> edgesAt(double start, const std::vector<double>& halves);

// What a worn cassette deck plays back for those edges: each edge a jump of 1.5 that droops past
// the baseline (towards a tenth of the jump on the far side, time constant tauSamples) before
// the next, plus a baseline dip of `dip` lasting a few periods around sample `dipAt`.
std::vector<float> acCoupledPlayback(const std::vector<double>& edges, size_t length,
                                     double tauSamples, double dip, double dipAt);

// A square wave of +-0.25 changing at those edges, through a two-pole low-pass at cutoffHz (a
// Butterworth, as a worn head or a tone control turned down leaves the tape signal).
std::vector<float> dullPlayback(const std::vector<double>& edges, size_t length, double cutoffHz);

// A square wave of +-amplitude around `offset` changing at those edges (low before the first),
// each sample the wave's mean over it.
std::vector<float> squareWave(const std::vector<double>& edges, size_t length,
                              float amplitude = 0.25f, float offset = 0.0f);
// White (Gaussian) hiss of this RMS level.
std::vector<float> whiteHiss(size_t length, float rms, uint32_t seed);
// Where the samples cross `level`, between samples.
std::vector<double> crossings(const std::vector<float>& samples, float level = 0.0f);

// The edges a comparator finds in the samples, fed in pieces of `piece` samples as a stream
// delivers them.
std::vector<double> comparatorEdges(pc::EdgeComparator& comparator,
                                    const std::vector<float>& samples, size_t piece = 1000);
std::vector<double> comparatorEdges(pc::ComparatorKind kind, const std::vector<float>& samples,
                                    uint32_t rate = RATE, size_t piece = 1000);

// Every recorded edge from `first` on has one recovered edge within `tolerance` samples, and no
// recovered edge lies between them.
::testing::AssertionResult sameEdges(const std::vector<double>& recorded,
                                     const std::vector<double>& recovered, size_t first,
                                     double tolerance);

} // namespace test
