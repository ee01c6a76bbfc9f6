/*
 * Builds synthetic tape signals and turns signals back into edges for checking. Edge positions, in
 * fractional samples, link the steps: edgesAt lays them out, three playback functions render them
 * as samples, crossings or comparatorEdges recover positions, and sameEdges matches the two lists.
 * The renderers walk the edges once with a single advancing index, so the positions must ascend.
 * No state outlives a call, and the hiss depends on its seed, so signals repeat from run to run.
 */
#include "platform/deck/signal/signal_fixture.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace test {

// Gives one edge more than there are halves: a start of 0.5 and halves 27, 27 give 0.5, 27.5,
// 54.5.
std::vector<double> edgesAt(double start, const std::vector<double>& halves) {
    std::vector<double> edges{start};
    for (double half : halves) {
        edges.push_back(edges.back() + half);
    }
    return edges;
}

std::vector<float> acCoupledPlayback(const std::vector<double>& edges, size_t length,
                                     double tauSamples, double dip, double dipAt) {
    std::vector<float> samples(length);
    double level = 0.0, target = 0.0;
    size_t next = 0;
    double sign = 1.0;
    for (size_t i = 0; i < length; ++i) {
        // An edge takes effect at the first whole sample at or after it, so one at 10.3 first
        // shows in sample 10 + 1 = 11.
        while (next < edges.size() && edges[next] <= double(i)) {
            level += 1.5 * sign;
            target = -0.15 * sign;
            sign = -sign;
            ++next;
        }
        // An exponential step towards the target, so tauSamples must be above zero. The output is
        // half of this level, which makes each jump 0.75 there.
        level += (target - level) * (1.0 - std::exp(-1.0 / tauSamples));
        double wobble = dip * std::exp(-std::pow((double(i) - dipAt) / 120.0, 2.0));
        samples[i] = float(0.5 * level + wobble);
    }
    return samples;
}

std::vector<float> dullPlayback(const std::vector<double>& edges, size_t length, double cutoffHz) {
    const double w = 2.0 * 3.14159265358979323846 * cutoffHz / RATE;
    // With this alpha the section has a Q of 1/sqrt(2), and its gain at zero frequency is 1, so
    // long halves settle at +-0.25.
    const double alpha = std::sin(w) / std::sqrt(2.0), cosw = std::cos(w), a0 = 1.0 + alpha;
    const double b0 = (1.0 - cosw) / 2.0 / a0, b1 = (1.0 - cosw) / a0, a1 = -2.0 * cosw / a0,
                 a2 = (1.0 - alpha) / a0;
    std::vector<float> samples(length);
    // The filter's history starts settled at the low level, so no start-up transient comes before
    // the first edge.
    double x1 = -0.25, x2 = -0.25, y1 = -0.25, y2 = -0.25, sign = -1.0;
    size_t next = 0;
    for (size_t i = 0; i < length; ++i) {
        while (next < edges.size() && edges[next] <= double(i)) {
            sign = -sign;
            ++next;
        }
        const double x = 0.25 * sign;
        const double y = b0 * x + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        samples[i] = float(y);
    }
    return samples;
}

std::vector<float> squareWave(const std::vector<double>& edges, size_t length, float amplitude,
                              float offset) {
    std::vector<float> samples(length);
    size_t next = 0;
    double level = -amplitude;
    for (size_t i = 0; i < length; ++i) {
        // Each sample the mean of the wave over it, so that an edge keeps its place between two.
        double sum = 0.0, from = double(i);
        while (next < edges.size() && edges[next] < double(i + 1)) {
            // An edge before sample 0 only flips the level, adding no area. With amplitude 0.25, a
            // rising edge at 10.25 gives sample 10 the value -0.25 * 0.25 + 0.25 * 0.75 = 0.125.
            const double at = std::max(edges[next], double(i));
            sum += level * (at - from);
            from = at;
            level = -level;
            ++next;
        }
        sum += level * (double(i + 1) - from);
        samples[i] = offset + float(sum);
    }
    return samples;
}

// The 1 added to the first draw keeps u1 above zero, where the logarithm is finite.
std::vector<float> whiteHiss(size_t length, float rms, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<float> hiss(length);
    for (float& x : hiss) {
        // Box-Muller, from the generator's own bits (the same on every library).
        const double u1 = (double(random()) + 1.0) / 4294967296.0;
        const double u2 = double(random()) / 4294967296.0;
        x = rms *
            float(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2));
    }
    return hiss;
}

std::vector<double> crossings(const std::vector<float>& samples, float level) {
    std::vector<double> found;
    for (size_t i = 1; i < samples.size(); ++i) {
        const float a = samples[i - 1] - level, b = samples[i] - level;
        // A sample exactly on the level counts as below it. The two sides therefore differ
        // whenever this holds, and the division by a - b is never by zero.
        if ((a > 0.0f) != (b > 0.0f)) {
            found.push_back(double(i) - 1.0 + double(a / (a - b)));
        }
    }
    return found;
}

std::vector<double> comparatorEdges(pc::EdgeComparator& comparator,
                                    const std::vector<float>& samples, size_t piece) {
    std::vector<double> edges;
    // The last piece may be shorter, and a piece of 0 would never end the loop.
    for (size_t at = 0; at < samples.size(); at += piece) {
        size_t count = std::min(piece, samples.size() - at);
        comparator.feed(samples.data() + at, count, at, edges);
    }
    comparator.finish(edges);
    return edges;
}

std::vector<double> comparatorEdges(pc::ComparatorKind kind, const std::vector<float>& samples,
                                    uint32_t rate, size_t piece) {
    auto comparator = pc::makeComparator(kind, rate);
    return comparatorEdges(*comparator, samples, piece);
}

::testing::AssertionResult sameEdges(const std::vector<double>& recorded,
                                     const std::vector<double>& recovered, size_t first,
                                     double tolerance) {
    // Needs first to be a valid index into recorded. After the skip, edges pair one to one, so a
    // lost or extra edge shifts the later pairs and fails; recovered edges after the last recorded
    // one are not looked at.
    size_t j = 0;
    while (j < recovered.size() && recovered[j] < recorded[first] - tolerance) {
        ++j;
    }
    for (size_t i = first; i < recorded.size(); ++i, ++j) {
        if (j == recovered.size() || std::abs(recovered[j] - recorded[i]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "edge " << i << " at " << recorded[i] << " came out at "
                   << (j < recovered.size() ? recovered[j] : -1.0);
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace test
