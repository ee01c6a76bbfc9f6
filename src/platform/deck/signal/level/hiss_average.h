// A part of the level slicer (level_slicer.h): averages heavy hiss out of the tape signal, over
// a stretch as long as the recording's shortest halves allow.
//
// Under white hiss about as loud as the signal, the low-pass alone leaves enough of it that now
// and then a short half never leaves the band: its two edges are lost. The mean over a stretch a
// little shorter than the shortest half is the matched filter for a half in white hiss: it keeps
// the half's whole swing and takes the hiss down by the square root of its length. The shortest
// halves (the 0-bits' and the sync's) are about 0.3 of the longest (the pilot's, or a 1-bit's)
// at whatever speed the tape was written, so the stretch follows the long halves the comparator
// last saw. It starts at a double-speed pilot's and changes only when the long halves have moved
// by a good part of a sample, so that it does not move the edges about (the mean delays each by
// half its length).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace pc {

class HissAverage {
  public:
    static constexpr unsigned MAX_SAMPLES = 32;

    explicit HissAverage(uint32_t sampleRate) {
        const double rate = double(sampleRate);
        longHalfSamples_ = float(START_HALF_S * rate);
        longestHalfSamples_ = float(LONGEST_HALF_S * rate);
        setLength(unsigned(std::lround(LENGTH_OF_LONG * longHalfSamples_)));
    }

    // Whether the stretch is long enough to average anything: at low sample rates the shortest
    // halves are a few samples, and the low-pass is all the averaging they bear.
    bool active() const { return length_ >= LEAST_LENGTH; }

    // Whether it averages (the hiss is heavy): set before a block; resum() starts the sum.
    void setAveraging(bool on) { averaging_ = on; }
    bool averaging() const { return averaging_; }

    // While it averages: takes x, the sample at index n (one more than the last), and hands on
    // the mean of the last length() samples.
    float feed(float x, uint64_t n) {
        ring_[n % MAX_SAMPLES] = x;
        sum_ += x - ring_[(n + MAX_SAMPLES - length_) % MAX_SAMPLES];
        return sum_ * scale_;
    }

    // While it does not: keeps the last samples of a block (the first at index `first`), which a
    // sum begun later starts from.
    void keep(const float* block, size_t count, uint64_t first) {
        for (size_t i = count > MAX_SAMPLES ? count - MAX_SAMPLES : 0; i < count; ++i) {
            ring_[(first + i) % MAX_SAMPLES] = block[i];
        }
    }

    // Makes the sum again from the ring, n the newest index kept: so that rounding never gathers
    // in it, and when averaging starts.
    void resum(uint64_t n) {
        sum_ = 0.0f;
        for (unsigned k = 0; k < length_; ++k) {
            sum_ += ring_[(n + MAX_SAMPLES - k) % MAX_SAMPLES];
        }
    }

    // An edge came `halfSamples` after the one before; n is the newest sample's index. A long
    // half moves the estimate towards itself; short ones (bits, hiss near an edge) let it sink
    // slowly, so that a faster recording after a slower one is followed too.
    void edge(double halfSamples, uint64_t n) {
        const float half = float(halfSamples);
        if (half >= LONG_RATIO * longHalfSamples_) {
            longHalfSamples_ += (std::min(half, longestHalfSamples_) - longHalfSamples_) * FOLLOW;
        } else {
            longHalfSamples_ *= SINK;
        }
        const float wanted = LENGTH_OF_LONG * longHalfSamples_;
        if (std::fabs(wanted - float(length_)) > LENGTH_HYSTERESIS) {
            setLength(unsigned(std::lround(wanted)));
        }
        if (averaging_) {
            resum(n);
        }
    }

    unsigned length() const { return length_; }
    // The least width of a half that is no hiss, in samples.
    double leastHalfSamples() const { return LEAST_HALF_OF_LONG * double(longHalfSamples_); }

  private:
    // Of the long half: the stretch averaged (0.3 of a standard pilot's 619 us is 186 us, under
    // its sync's 190 us and its 0-bits' 244 us), and the least width of a half.
    static constexpr float LENGTH_OF_LONG = 0.3f;
    static constexpr float LEAST_HALF_OF_LONG = 0.25f;
    static constexpr float LENGTH_HYSTERESIS = 0.75f; // samples
    static constexpr unsigned LEAST_LENGTH = 3;
    // A double-speed pilot's half, and a standard one's (no block's halves are longer: hiss that
    // hides an edge must not make the stretch longer still).
    static constexpr double START_HALF_S = 0.0003;
    static constexpr double LONGEST_HALF_S = 0.00065;
    // A half at least this part of the estimate is a long one.
    static constexpr float LONG_RATIO = 0.7f;
    static constexpr float FOLLOW = 1.0f / 32.0f;       // per long half
    static constexpr float SINK = 1.0f - 1.0f / 512.0f; // per short half

    void setLength(unsigned length) {
        length_ = std::clamp(length, 1u, MAX_SAMPLES - 1);
        scale_ = 1.0f / float(length_);
    }

    bool averaging_ = false;
    float ring_[MAX_SAMPLES] = {};
    float sum_ = 0.0f;
    float scale_ = 1.0f;
    unsigned length_ = 1;
    float longHalfSamples_ = 0.0f;
    float longestHalfSamples_ = 0.0f;
};

} // namespace pc
