// Synthetic tapes for the report's tests: standard blocks played into a collector as a framer
// and an audio input would feed it (the framer's labelled halves, and the samples of the
// square wave), with one fault of a real playback at a time.
#pragma once

#include "platform/deck/report/collector.h"

#include <cstdint>
#include <vector>

namespace test {

struct SyntheticTape {
    uint32_t rate = 44100;
    double speed = 1.0;         // > 1: the tape runs fast and every half shrinks
    double amplitude = 0.5;     // of full scale; the samples are clipped at full scale
    double hiss = 0.0005;       // white hiss's RMS level
    double humAmplitude = 0.0;  // mains hum
    double humHz = 50.0;
    double zeroJitterUs = 0.0;  // the halves of 0 and 1 bits moved at random by up to this
    double oneJitterUs = 0.0;
    bool inverted = false;      // the signal upside down
    double dropoutAt = -1.0;    // seconds: the signal falls to 3 % for dropoutMs there
    double dropoutMs = 10.0;
    bool samples = true;        // false: edges only, as a tape image gives
    double gapSeconds = 1.0;    // silence before and between the blocks
    int noiseHalves = 0;        // a burst of halves of random length before each block
};

// Plays the blocks (flag, bytes, check byte) with the ROM's timing into the collector (take 0).
// Returns the tick of the last edge.
uint64_t playTape(pc::report::Collector& collector, const std::vector<std::vector<uint8_t>>& blocks,
                  const SyntheticTape& tape = {});

// A header block and a data block of `length` random bytes after it.
std::vector<std::vector<uint8_t>> headerAndData(uint16_t length = 300);

} // namespace test
