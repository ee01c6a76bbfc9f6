/*
 * Turns blocks of bytes into one list of labelled edges in PIT ticks and feeds a collector from
 * that list twice. The first pass tells it each half between two edges, with block starts and ends
 * around them; the second, if asked for, renders the same edges as audio samples with hiss, hum
 * and a dropout. Both passes take their timing from the same edges, so the two accounts agree. The
 * random generators have fixed seeds, so a test sees the same tape at each run.
 */
#include "report_fixture.h"

#include "support/tape_signals.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace test {

using pc::report::HalfRole;

std::vector<std::vector<uint8_t>> headerAndData(uint16_t length) {
    std::mt19937 random(7);
    std::vector<uint8_t> payload(length);
    for (auto& b : payload) {
        b = uint8_t(random());
    }
    return {headerBlock("synthetic", length), spectrumBlock(0xFF, payload)};
}

uint64_t playTape(pc::report::Collector& collector, const std::vector<std::vector<uint8_t>>& blocks,
                  const SyntheticTape& tape) {
    const int take = collector.addTake("synthetic.wav");
    std::mt19937 random(11);
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    const double usToTicks = pc::PIT_HZ / 1e6;
    // A 2168 T-state pilot half comes to about 739 ticks at speed 1 and 370 at speed 2. Gaps and
    // noise don't use this factor, so speed leaves them alone.
    const double tToTicks = pc::PIT_HZ / 3500000.0 / tape.speed;
    // The edges, each with the label of the half it starts.
    struct Edge {
        double tick;
        HalfRole role;
        int block; // the block it starts (-1: none), at its pilot's first edge
    };
    std::vector<Edge> edges;
    double at = tape.gapSeconds * pc::PIT_HZ;
    std::uniform_real_distribution<double> noiseUs(50.0, 400.0);
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (tape.noiseHalves > 0) {
            for (int k = 0; k < tape.noiseHalves; ++k) {
                edges.push_back({at, HalfRole::Noise, -1});
                at += noiseUs(random) * usToTicks;
            }
            // Ends the burst's last half; without it that half would run on through the 0.2 s
            // pause.
            edges.push_back({at, HalfRole::Noise, -1});
            at += 0.2 * pc::PIT_HZ;
        }
        auto pulses = standardBlockPulses(blocks[b]);
        // Each byte gives 16 halves and the sync two; the rest is pilot. A 19-byte header of 8,369
        // pulses has 8,369 - 2 - 304 = 8,063 pilot halves.
        const size_t pilot = pulses.size() - 2 - 16 * blocks[b].size();
        for (size_t i = 0; i < pulses.size(); ++i) {
            HalfRole role = i < pilot ? HalfRole::Pilot : i < pilot + 2 ? HalfRole::Sync : HalfRole::Data;
            double ticks = pulses[i] * tToTicks;
            if (role == HalfRole::Data) {
                double spread = pulses[i] == ROM_ZERO_T ? tape.zeroJitterUs : tape.oneJitterUs;
                ticks += jitter(random) * spread * usToTicks;
            }
            edges.push_back({at, role, i == 0 ? int(b) : -1});
            at += ticks;
        }
        edges.push_back({at, HalfRole::Noise, -1}); // the block's last edge
        at += tape.gapSeconds * pc::PIT_HZ;
    }
    // The framer's view: the halves between the edges, each block begun and ended.
    bool level = tape.inverted;
    int open = -1;
    for (size_t i = 0; i < edges.size(); ++i) {
        // Rounding each edge's exact position, not each length, keeps errors from adding up over
        // thousands of halves.
        const uint64_t tick = uint64_t(std::llround(edges[i].tick));
        if (open >= 0 && edges[i].role == HalfRole::Noise) {
            // The block's last edge: its last half has been told.
            const auto& bytes = blocks[size_t(open)];
            pc::report::BlockSummary framed;
            framed.length = uint32_t(bytes.size());
            framed.flag = bytes[0];
            framed.checkByte = bytes.back();
            uint8_t check = 0;
            // The check byte is the XOR of the bytes before it, so a good block comes to 0 with it
            // included. Blocks must not be empty, as the first and last bytes are read.
            for (uint8_t byte : bytes) {
                check ^= byte;
            }
            framed.checkGood = check == 0;
            framed.isHeader = bytes.size() == 19 && bytes[0] == 0;
            if (framed.isHeader) {
                // Leaves out the flag and the check byte: 17 of the 19 bytes.
                std::copy(bytes.begin() + 1, bytes.begin() + 18, framed.header.begin());
            }
            collector.endBlock(framed);
            open = -1;
        }
        if (edges[i].block >= 0) {
            open = edges[i].block;
            collector.beginBlock(tick);
        }
        level = !level;
        if (i + 1 < edges.size()) {
            const uint64_t next = uint64_t(std::llround(edges[i + 1].tick));
            collector.half(tick, next, level, edges[i].role);
        }
    }
    if (tape.samples) {
        // The square wave those edges make, sample by sample, fed in blocks as a file gives them.
        const double end = at;
        const size_t count = size_t(end / pc::PIT_HZ * tape.rate);
        std::normal_distribution<double> hiss(0.0, tape.hiss);
        std::vector<float> samples(4096);
        size_t next = 0;
        // Opposite to the first half, since the first edge flips it; positive then matches a true
        // level above.
        double sign = tape.inverted ? 1.0 : -1.0;
        for (size_t n = 0; n < count;) {
            size_t k = 0;
            for (; k < samples.size() && n < count; ++k, ++n) {
                const double tick = double(n) * pc::PIT_HZ / tape.rate;
                // A loop, as one sample period (about 27 ticks at 44,100 Hz) may hold several
                // edges.
                while (next < edges.size() && edges[next].tick <= tick) {
                    sign = -sign;
                    ++next;
                }
                const double s = double(n) / tape.rate;
                double gain = 1.0;
                if (tape.dropoutAt >= 0 && s >= tape.dropoutAt && s < tape.dropoutAt + tape.dropoutMs / 1000) {
                    gain = 0.03;
                }
                // Silence between blocks: the line rests at the middle.
                const bool inSignal = next > 0 && next < edges.size() &&
                                      edges[next].tick - edges[next - 1].tick < 2145;
                double x = (inSignal ? sign * tape.amplitude * gain : 0.0) + hiss(random) +
                           tape.humAmplitude * std::sin(2 * 3.14159265358979 * tape.humHz * s);
                samples[k] = float(std::clamp(x, -1.0, 1.0));
            }
            collector.signal(take, samples.data(), k, tape.rate);
        }
    }
    collector.finish();
    return uint64_t(std::llround(at));
}

} // namespace test
