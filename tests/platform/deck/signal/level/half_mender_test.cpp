// The mender on the faults heavy hiss leaves in the comparator's edges, each put into the edges of
// a clean recording: the signal itself is clean, so the mended edges must be the recorded ones.
#include "platform/deck/signal/level/half_mender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr uint32_t RATE = 44100;
constexpr double PILOT = 27.3, SYNC1 = 8.4, SYNC2 = 9.3, ZERO = 10.85, ONE = 21.7;

struct Tape {
    std::vector<double> edges; // recorded, in samples
    std::vector<float> samples;
};

// A block's halves, in samples.
struct Speed {
    double pilot, sync1, sync2, zero, one;
};
constexpr Speed STANDARD{PILOT, SYNC1, SYNC2, ZERO, ONE};
constexpr Speed DOUBLE{13.2, 3.7, 3.7, 5.5, 11.0}; // this program's double speed at 44.1 kHz

// A pilot, a sync and bytes of bits, as a square wave of +-0.25 from sample `start` (of an empty
// tape) or the end of the tape, then `gap` samples of hiss alone.
void record(Tape& tape, const std::vector<int>& bits, size_t gap, uint32_t seed,
            const Speed& speed = STANDARD) {
    std::vector<double> halves(600, speed.pilot);
    halves.insert(halves.end(), {speed.sync1, speed.sync2});
    for (int bit : bits) {
        halves.insert(halves.end(), 2, bit ? speed.one : speed.zero);
    }
    const size_t first = tape.edges.size();
    tape.edges.push_back(double(tape.samples.size()) + 100.5);
    for (double half : halves) {
        tape.edges.push_back(tape.edges.back() + half);
    }
    const size_t from = tape.samples.size(), signalEnd = size_t(tape.edges.back()) + 1;
    tape.samples.resize(signalEnd + gap);
    std::mt19937 random(seed);
    size_t next = first;
    float level = -0.25f;
    for (size_t i = from; i < tape.samples.size(); ++i) {
        while (next < tape.edges.size() && tape.edges[next] <= double(i)) {
            level = -level;
            ++next;
        }
        tape.samples[i] = i < signalEnd ? level : float(int(random() % 61) - 30) / 100.0f;
    }
}

Tape record(const std::vector<int>& bits, size_t gap = 2000, uint32_t seed = 1) {
    Tape tape;
    record(tape, bits, gap, seed);
    return tape;
}

// The hiss's own edges, from `at` to `until`.
void hissEdges(std::vector<double>& edges, double at, double until, uint32_t seed) {
    std::mt19937 random(seed);
    while ((at += 2.0 + double(random() % 40)) < until) {
        edges.push_back(at);
    }
}

std::vector<int> someBits() {
    std::mt19937 random(7);
    std::vector<int> bits;
    for (int i = 0; i < 400; ++i) {
        bits.push_back(int(random() % 2));
    }
    return bits;
}

// Feeds the samples and the given edges (each taken where the slicer would take it, a few samples
// after it), and takes everything the mender gives.
std::vector<double> mend(const Tape& tape, const std::vector<double>& given) {
    pc::HalfMender mender(RATE);
    std::vector<pc::SlicedEdge> sliced;
    bool high = false;
    for (double at : given) {
        high = !high;
        sliced.push_back(pc::SlicedEdge{at, uint64_t(std::ceil(at + 6.0)), high});
    }
    std::vector<double> out;
    mender.feed(tape.samples.data(), tape.samples.size(), 0, sliced, out);
    mender.finish(out);
    return out;
}

// Index of the first edge of data bit `bit`.
size_t bitEdge(size_t bit) {
    return 1 + 600 + 2 * bit;
}

TEST(HalfMender, MendsTheHalvesHissLeavesAsNoRecordingHasThem) {
    const std::vector<int> bits = someBits();
    const Tape tape = record(bits);
    // The bits around the faults: a 0-bit at 100 and a 1-bit at 200 among their neighbours.
    size_t zero = 100, one = 200, zeroBeforeOne = 300;
    while (bits[zero] != 0) {
        ++zero;
    }
    while (bits[one] != 1) {
        ++one;
    }
    while (!(bits[zeroBeforeOne] == 0 && bits[zeroBeforeOne + 1] == 1)) {
        ++zeroBeforeOne;
    }
    struct Fault {
        const char* what;
        std::vector<double> (*make)(const std::vector<double>&, size_t, size_t, size_t);
    };
    const Fault faults[] = {
        {"a 0-bit's second half lost (its two edges)",
         [](const std::vector<double>& e, size_t z, size_t, size_t) {
             std::vector<double> given = e;
             given.erase(given.begin() + long(bitEdge(z) + 1),
                         given.begin() + long(bitEdge(z) + 3));
             return given;
         }},
        {"a 1-bit's half split in three",
         [](const std::vector<double>& e, size_t, size_t o, size_t) {
             std::vector<double> given = e;
             const double at = e[bitEdge(o)];
             given.insert(given.begin() + long(bitEdge(o) + 1), {at + 7.0, at + 11.0});
             return given;
         }},
        {"a pilot edge moved by a third of a half (the reader would take it for the sync)",
         [](const std::vector<double>& e, size_t, size_t, size_t) {
             std::vector<double> given = e;
             given[300] -= 8.5;
             return given;
         }},
        {"the edge between a 0-bit and a 1-bit moved, a lone long half among short ones",
         [](const std::vector<double>& e, size_t, size_t, size_t zo) {
             std::vector<double> given = e;
             given[bitEdge(zo) + 1] += 8.0;
             return given;
         }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        const std::vector<double> given = fault.make(tape.edges, zero, one, zeroBeforeOne);
        const std::vector<double> mended = mend(tape, given);
        // Every recorded edge back, within a sample; then the gap's edges as they came.
        ASSERT_GE(mended.size(), tape.edges.size());
        for (size_t i = 0; i < tape.edges.size(); ++i) {
            ASSERT_NEAR(mended[i], tape.edges[i], 1.0) << "edge " << i;
        }
    }
}

TEST(HalfMender, LeavesEdgesThatFitAndTheHissAfterTheBlock) {
    // A clean block, and after it the hiss's own edges, which fit no recording: the block comes
    // out as it went in, and so does the hiss once the block is some halves behind (a stretch
    // read again at the block's end may take in its first halves); all in order, although the
    // input ends right after.
    const Tape tape = record(someBits(), 3000, 5);
    std::vector<double> given = tape.edges;
    hissEdges(given, given.back(), double(tape.samples.size()) - 20.0, 9);
    const std::vector<double> mended = mend(tape, given);
    ASSERT_TRUE(std::is_sorted(mended.begin(), mended.end()));
    for (size_t i = 0; i < tape.edges.size(); ++i) {
        ASSERT_NEAR(mended[i], given[i], 0.5) << "edge " << i;
    }
    const size_t settled = 20;
    ASSERT_GE(mended.size(), settled);
    const std::vector<double> hiss(given.end() - long(given.size() - tape.edges.size() - settled),
                                   given.end());
    EXPECT_TRUE(std::search(mended.begin(), mended.end(), hiss.begin(), hiss.end()) !=
                mended.end());
}

TEST(HalfMender, MendsTheNextBlockAtItsOwnSpeedAfterTheHiss) {
    // A standard block, a second of hiss, and a block at standard or double speed with a 0-bit's
    // half lost: the hiss moves none of the lengths followed, the second pilot is never read as
    // data (even where the hiss's last edges before it look like data), and its sync gives the
    // lengths by which the lost half is found.
    const std::vector<int> bits = someBits();
    for (const Speed& speed : {STANDARD, DOUBLE}) {
        SCOPED_TRACE(speed.pilot);
        Tape tape;
        record(tape, bits, 44100, 3);
        const size_t second = tape.edges.size();
        record(tape, bits, 2000, 4, speed);
        size_t zero = 100;
        while (bits[zero] != 0) {
            ++zero;
        }
        std::vector<double> given(tape.edges.begin(), tape.edges.begin() + long(second));
        // The hiss's last edges before the pilot happen to lie as a block's data's would.
        hissEdges(given, given.back(), tape.edges[second] - 300.0, 11);
        for (double at = given.back(); at < tape.edges[second] - 30.0;) {
            at += given.size() % 3 ? ZERO : ONE;
            given.push_back(at);
        }
        // The level before the second block is low, as the comparator would have it.
        if ((given.size() - second) % 2 == 0) {
            given.pop_back();
        }
        const size_t secondGiven = given.size();
        given.insert(given.end(), tape.edges.begin() + long(second), tape.edges.end());
        given.erase(given.begin() + long(secondGiven + bitEdge(zero)),
                    given.begin() + long(secondGiven + bitEdge(zero) + 2));
        const std::vector<double> mended = mend(tape, given);
        auto from = std::lower_bound(mended.begin(), mended.end(), tape.edges[second] - 0.5);
        ASSERT_GE(size_t(mended.end() - from), tape.edges.size() - second);
        for (size_t i = second; i < tape.edges.size(); ++i, ++from) {
            ASSERT_NEAR(*from, tape.edges[i], 1.0)
                << "edge " << i - second << " of the second block";
        }
    }
}

} // namespace
