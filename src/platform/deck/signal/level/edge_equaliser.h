// A part of the level slicer (level_slicer.h): puts back the steepness a dull playback takes
// from the edges.
//
// A worn or misaligned head, or a recorder's tone turned down, low-passes the tape signal. The
// long halves of the pilot and of 1-bits still reach their levels, but the short halves of the
// 0-bits after them (2 kHz) are left so small that they never cross the middle, and their edges
// are lost. Adding the signal's slope, weighted by the rise time the playback added, undoes the
// first pole of that loss (a first-order lead): every half crosses again, close to where it was
// recorded. The rise time is measured on the signal itself, as its swing over its steepest
// change, about once every 10 ms. A sharp recording's is a sample or two of the comparator's own
// low-pass and gets no lead; a hissy one's is short too (its steepest changes are the hiss's), so
// hiss is never boosted.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pc {

class EdgeEqualiser {
  public:
    // groupSamples: how many samples each call to group() covers.
    EdgeEqualiser(uint32_t sampleRate, unsigned groupSamples) {
        const double rate = double(sampleRate);
        windowGroups_ = std::max(1u, unsigned(std::lround(WINDOW_S * rate / groupSamples)));
        // A rise up to this long is the comparator's own low-pass and an edge's sampling (at low
        // sample rates an edge takes a sample or two).
        sharpRiseSamples_ = float(std::max(SHARP_RISE_S * rate, SHARP_RISE_LEAST_SAMPLES));
        maxLeadSamples_ = float(MAX_LEAD_S * rate);
        slowestRiseSamples_ = float(SLOWEST_RISE_S * rate);
    }

    // The first sample's level.
    void prime(float x) { filtered_ = groupHigh_ = groupLow_ = x; }

    // Takes a sample of the low-passed signal and hands on the equalised one: the sample plus its
    // change since the last, weighted by the lead (zero on a sharp playback).
    float feed(float x) {
        const float change = x - filtered_;
        filtered_ = x;
        groupHigh_ = x > groupHigh_ ? x : groupHigh_;
        groupLow_ = x < groupLow_ ? x : groupLow_;
        const float size = change < 0.0f ? -change : change;
        groupSteep_ = size > groupSteep_ ? size : groupSteep_;
        return x + leadSamples_ * change;
    }

    // The group of groupSamples samples fed since the last has ended: the lead may move.
    void endGroup() {
        group(groupHigh_, groupLow_, groupSteep_);
        groupHigh_ = groupLow_ = filtered_;
        groupSteep_ = 0.0f;
    }

    // The weight of the slope added to the signal, in samples.
    float leadSamples() const { return leadSamples_; }

  private:
    // Once per group: the group's highest and lowest sample and its steepest change from one
    // sample to the next.
    void group(float high, float low, float steepest) {
        if (inWindow_ == 0) {
            high_ = high;
            low_ = low;
            steepest_ = steepest;
        } else {
            high_ = std::max(high_, high);
            low_ = std::min(low_, low);
            steepest_ = std::max(steepest_, steepest);
        }
        if (++inWindow_ < windowGroups_) {
            return;
        }
        inWindow_ = 0;
        // A constant level has no rise to measure: the lead stays as it was.
        if (steepest_ <= 0.0f) {
            return;
        }
        const float riseSamples = (high_ - low_) / steepest_;
        // Slower than the pilot's fundamental alone: a drift, hum or silence, no tape signal.
        if (riseSamples > slowestRiseSamples_) {
            return;
        }
        const float wanted = std::clamp(riseSamples - sharpRiseSamples_, 0.0f, maxLeadSamples_);
        leadSamples_ += (wanted - leadSamples_) * FOLLOW;
    }

    static constexpr double WINDOW_S = 0.01;
    // Sharp recordings measure up to 125 us (the comparator's 6 kHz low-pass, a deck's own
    // bandwidth); dull ones from 250 us (a 2-pole 1.5 kHz loss) to 360 us (800 Hz).
    static constexpr double SHARP_RISE_S = 0.00015;
    static constexpr double SHARP_RISE_LEAST_SAMPLES = 1.5;
    static constexpr double MAX_LEAD_S = 0.0003;
    // The pilot (807 Hz) with every harmonic gone is a sine, whose swing over its steepest change
    // is 1 / (pi f) = 394 us; a window that rises slower holds no edges.
    static constexpr double SLOWEST_RISE_S = 0.00045;
    // Of the way to the wanted lead, per window: settles within about 40 ms of a pilot.
    static constexpr float FOLLOW = 0.25f;

    unsigned windowGroups_ = 1;
    float sharpRiseSamples_ = 0.0f;
    float maxLeadSamples_ = 0.0f;
    float slowestRiseSamples_ = 0.0f;
    unsigned inWindow_ = 0;
    float high_ = 0.0f;
    float low_ = 0.0f;
    float steepest_ = 0.0f;
    float leadSamples_ = 0.0f;
    // The group so far.
    float filtered_ = 0.0f; // the last sample
    float groupHigh_ = 0.0f;
    float groupLow_ = 0.0f;
    float groupSteep_ = 0.0f;
};

} // namespace pc
