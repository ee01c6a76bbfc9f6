// Edges recorded and edges recovered, compared as the tape reader would: a standard block's edges
// to record, half-periods compared within a tolerance, edges played into a sink.
#pragma once

#include "platform/deck/deck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace test {

// The silence before standardBlockEdges' block, in ticks.
constexpr uint64_t LEAD_IN_TICKS = 1193182 / 5;

// A data block of standard timing, its pilot included, after a fifth of a second of silence.
std::vector<uint64_t> standardBlockEdges();

// Compares the recovered half-periods with the recorded ones (shrunk by the tape's speed):
// every one within tolerance, none missing, none added in the silence after the block. The
// comparator may take the first few pilot pulses to settle on the signal's level.
::testing::AssertionResult sameHalfPeriods(std::vector<uint64_t> recorded,
                                           const std::vector<uint64_t>& recovered, double speed,
                                           double toleranceTicks);

// Plays edges into a sink as the deck does, level by level.
void record(pc::TapeSink& sink, const std::vector<uint64_t>& edges);

} // namespace test
