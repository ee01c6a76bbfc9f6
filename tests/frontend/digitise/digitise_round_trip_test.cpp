// Round trips through a peer renderer: TZX files with every block type fuse-utils' tape2wav
// plays, rendered to WAV at 44.1 and 22.05 kHz, digitised. Every data block comes back byte for
// byte, as the kind it was, a turbo block with the timings the first rendering gave it. The
// digitised image, played T-state by T-state as an emulator plays it, has the first rendering's
// edges outside the first 10 ms of each stretch (where the comparator settles): none missing or
// extra, each half within the WAV's sample of the first rendering's, and within 3 % where the
// image holds exact pulses. Rendered again by tape2wav, each half is within 3 % of the first
// rendering's or one of tape2wav's samples from it.
//
// tape2wav does not keep time to the sample, as measured here (TheRendererPlaysPulsesAsModelled):
// its sample is 3,500,000 / rate T-states rounded down (79 T at 44.1 kHz, where the WAV's sample
// is 79.37 T; 158 T at 22.05 kHz), so it plays a tape 0.46 % slow (1000 ms of pause is 44,304
// samples), and it rounds each pulse, with what the pulse before left over, to the nearest sample,
// carrying only a remainder left over: what a pulse gains by rounding up is never given back.
// A pulse of whole samples of its own plays as it is; one that is not takes turns a sample apart
// (a standard pilot pulse, 27.44 of its samples at 44.1 kHz, plays as 27 and 28) in a phase set by
// what it carries in, or is a sample longer every so many pulses (1032 T, 13.06 of its samples,
// every 8th). Its two renderings therefore part wherever the images differ at all: an image
// measured from the WAV at the WAV's rate holds each pulse 0.46 % longer than tape2wav's samples
// (the pause after a header of 1000 ms comes back as 1005 ms and puts the next pilot in the other
// phase: every pilot half a sample off, 3.6 %), and its turbo timings are the first rendering's
// (1000 T was rendered as 13 samples, 1032 T, which tape2wav plays as 13 and now and then 14). At
// 44.1 kHz one sample is 9 % of a standard 0 bit's half: an image that keeps the tape's time
// cannot keep tape2wav's halves within 3 %, only within the one sample that tape2wav moves them.
#include "frontend/digitise/digitise.h"
#include "platform/deck/open.h"
#include "platform/pc/clock.h"
#include "support/rom_loader.h"
#include "support/tape_signals.h"
#include "support/tzx_builder.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

extern char** environ;

namespace {

bool haveTape2wav() {
    return std::system("command -v tape2wav >/dev/null 2>&1") == 0;
}

// tape2wav -r RATE IN OUT, without a shell.
void render(const std::string& in, const std::string& out, uint32_t rate) {
    std::string r = std::to_string(rate);
    std::string args[] = {"tape2wav", "-r", r, in, out};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                    args[4].data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "tape2wav", nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tape2wav " << in;
}

int digitise(const std::string& in, const std::string& out) {
    std::string args[] = {"korvin", "--digitise", out, "--tape-in", in};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                    args[4].data(), nullptr};
    return frontend::runDigitise(5, argv);
}

std::vector<uint64_t> edgesOf(const std::string& path) {
    std::string error;
    auto source = pc::openTapeInput(path, error);
    EXPECT_TRUE(source) << error;
    return source ? test::collectEdges(*source) : std::vector<uint64_t>{};
}

std::vector<std::vector<uint64_t>> stretchesOf(const std::vector<uint64_t>& edges) {
    std::vector<std::vector<uint64_t>> out;
    for (size_t i = 0; i < edges.size(); ++i) {
        if (i == 0 || edges[i] - edges[i - 1] >= 2145) {
            out.emplace_back();
        }
        out.back().push_back(edges[i]);
    }
    return out;
}

struct Match {
    size_t halves = 0, within3 = 0;
    double worstSamples = 0.0;
    bool sameStretches = true;
};

// Compares each stretch's halves from its end back to 10 ms after its start.
Match compare(const std::vector<uint64_t>& first, const std::vector<uint64_t>& second,
              uint32_t rate) {
    Match m;
    const auto a = stretchesOf(first), b = stretchesOf(second);
    m.sameStretches = a.size() == b.size();
    EXPECT_EQ(a.size(), b.size()) << "stretches";
    const double tickPerSample = double(pc::PIT_HZ) / rate;
    for (size_t s = 0; s < std::min(a.size(), b.size()); ++s) {
        const auto& x = a[s];
        const auto& y = b[s];
        const uint64_t settle = pc::PIT_HZ / 100;
        size_t i = x.size() - 1, j = y.size() - 1;
        for (; i > 0 && j > 0 && x[i - 1] >= x[0] + settle && y[j - 1] >= y[0] + settle;
             --i, --j) {
            const double h1 = double(x[i] - x[i - 1]), h2 = double(y[j] - y[j - 1]);
            ++m.halves;
            m.within3 += std::abs(h2 - h1) <= 0.03 * h1;
            m.worstSamples = std::max(m.worstSamples, std::abs(h2 - h1) / tickPerSample);
        }
        // Both stretches ran out of halves at their 10 ms mark together: none missing or extra.
        const bool aDone = i == 0 || x[i - 1] < x[0] + settle;
        const bool bDone = j == 0 || y[j - 1] < y[0] + settle;
        if (aDone != bDone) {
            // One has halves left where the other has none: an edge more or less, unless the
            // leftover lies just past the mark (where each rendering's first edge was heard
            // moves the mark by a half or two).
            const auto& longer = aDone ? y : x;
            const size_t k = aDone ? j : i;
            if (k >= 1 && longer[k - 1] >= longer[0] + settle + pc::PIT_HZ / 500) {
                m.sameStretches = false;
                ADD_FAILURE() << "stretch " << s << " of " << x.size() << " and " << y.size()
                              << " edges differs before " << double(longer[k - 1]) / pc::PIT_HZ
                              << " s";
            }
        }
    }
    return m;
}

// tape2wav's rendering of a run of pulses, as measured: sampleT T-states a sample, each pulse
// and what the one before left over rounded to the nearest sample (a remainder of half a sample
// rounded down), and only what is left over carried on.
class Tape2wavModel {
  public:
    explicit Tape2wavModel(uint32_t rate) : sampleT_(3500000 / rate) {}
    uint32_t samples(uint32_t pulseT) {
        const uint64_t held = pulseT + carryT_;
        const uint64_t n = (held + (sampleT_ - 1) / 2) / sampleT_;
        carryT_ = held > n * sampleT_ ? held - n * sampleT_ : 0;
        return uint32_t(n);
    }

  private:
    uint64_t sampleT_;
    uint64_t carryT_ = 0;
};

// The mean lengths tape2wav gives a turbo block's (or pure data's) pilot and bits, in T-states of
// the WAV's rate: what the first rendering holds of the original's timings.
struct Rendered {
    double pilotT = 0, zeroT = 0, oneT = 0;
};
Rendered rendered(const test::TzxBlock& block, uint32_t rate) {
    Tape2wavModel model(rate);
    const double wavT = 3500000.0 / rate;
    Rendered r;
    uint64_t pilot = 0;
    for (uint32_t i = 0; i < block.pilotPulses; ++i) {
        pilot += model.samples(block.pilotT);
    }
    r.pilotT = block.pilotPulses ? wavT * double(pilot) / block.pilotPulses : 0.0;
    if (block.pilotPulses) {
        model.samples(block.sync1T);
        model.samples(block.sync2T);
    }
    uint64_t sum[2] = {0, 0}, halves[2] = {0, 0};
    for (size_t i = 0; i < block.data.size(); ++i) {
        const unsigned bits = i + 1 == block.data.size() ? block.lastByteBits : 8;
        for (unsigned b = 0; b < bits; ++b) {
            const int one = block.data[i] >> (7 - b) & 1;
            for (int half = 0; half < 2; ++half) {
                sum[one] += model.samples(one ? block.oneT : block.zeroT);
                ++halves[one];
            }
        }
    }
    r.zeroT = halves[0] ? wavT * double(sum[0]) / double(halves[0]) : 0.0;
    r.oneT = halves[1] ? wavT * double(sum[1]) / double(halves[1]) : 0.0;
    return r;
}

std::vector<uint8_t> bytesWithCheck(uint8_t flag, size_t length, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> payload(length);
    for (auto& b : payload) {
        b = uint8_t(random());
    }
    return test::spectrumBlock(flag, payload);
}

// A data block the digitised image must hold: its bytes, its TZX id, and (for a turbo block or
// pure data) the bit timings it had.
struct Expected {
    std::vector<int> ids; // the kinds it may come back as
    std::vector<uint8_t> bytes;
    uint32_t pilotT = 0, zeroT = 0, oneT = 0;
};

struct Case {
    const char* name;
    test::TzxBuilder tzx;
    std::vector<Expected> blocks;
    bool exactPulses = false; // the digitised image holds it all as exact pulses
};

std::vector<Case> cases() {
    std::vector<Case> all;
    const auto header = test::headerBlock("roundtrip", 200);
    const auto data = bytesWithCheck(0xFF, 200, 1);
    {
        Case c{"standard blocks (0x10) and pauses (0x20)", {}, {}};
        c.tzx.standard(header, 1000).standard(data, 700).pause(300);
        c.blocks = {{{0x10}, header}, {{0x10}, data}};
        all.push_back(std::move(c));
    }
    const auto turbo = bytesWithCheck(0x42, 300, 2);
    {
        // A turbo block straight after a standard one, with no gap.
        Case c{"0x11 of 550/1110 T bits after a 250-pulse pilot, no gap after a 0x10", {}, {}};
        c.tzx.standard(header, 0).turbo(turbo, 1800, 250, 500, 600, 550, 1110, 1000);
        c.blocks = {{{0x10}, header}, {{0x11}, turbo, 1800, 550, 1110}};
        all.push_back(std::move(c));
    }
    {
        // Its pilot's pulses take turns at two lengths: no 0x11 holds it.
        Case c{"0x14 after an uneven 250-pulse pilot (0x13), no gap after a 0x10", {}, {}};
        std::vector<uint16_t> pilot;
        for (int i = 0; i < 250; ++i) {
            pilot.push_back(i % 2 ? 2400 : 1800);
        }
        pilot.push_back(500);
        pilot.push_back(600);
        c.tzx.standard(header, 0).pulses(pilot).pureData(turbo, 550, 1110, 1000);
        c.blocks = {{{0x10}, header}, {{0x14}, turbo, 0, 550, 1110}};
        all.push_back(std::move(c));
    }
    {
        Case c{"0x11 at double speed and slow, a last byte of 5 bits", {}, {}};
        auto fast = bytesWithCheck(0xFF, 500, 3);
        auto slow = bytesWithCheck(0x01, 120, 4);
        slow.back() &= 0xF8;
        c.tzx.turbo(fast, 1084, 1600, 333, 367, 427, 855, 800)
            .turbo(slow, 2500, 1000, 800, 900, 1000, 2000, 800, 5);
        c.blocks = {{{0x11}, fast, 1084, 427, 855}, {{0x11}, slow, 2500, 1000, 2000}};
        all.push_back(std::move(c));
    }
    {
        // A custom loader's block: a tone, a sync of two pulses and bits, which a turbo block
        // holds whole.
        Case c{"0x12 tone, 0x13 sync, 0x14 data; a lone tone; 0x13 pulses", {}, {}};
        auto custom = bytesWithCheck(0x33, 100, 5);
        std::mt19937 random(6);
        std::vector<uint16_t> noise;
        for (int i = 0; i < 60; ++i) {
            noise.push_back(uint16_t(400 + random() % 2600));
        }
        c.tzx.tone(2000, 500).pulses({600, 600}).pureData(custom, 700, 1400, 600)
            .tone(1500, 400).pause(500).pulses(noise).pause(500);
        c.blocks = {{{0x11, 0x14}, custom, 0, 700, 1400}};
        all.push_back(std::move(c));
    }
    {
        Case c{"0x15 direct recording and 0x19 generalised data of three pulse lengths", {}, {}};
        std::mt19937 random(7);
        std::vector<uint8_t> samples;
        bool level = false;
        int run = 0;
        uint8_t byte = 0;
        for (int bit = 0; bit < 8 * 400; ++bit) {
            if (run-- <= 0) {
                level = !level;
                run = 6 + int(random() % 30); // 6 to 35 samples of 79 T-states
            }
            byte = uint8_t(byte << 1 | (level ? 1 : 0));
            if (bit % 8 == 7) {
                samples.push_back(byte);
            }
        }
        std::vector<uint8_t> stream;
        for (int i = 0; i < 400; ++i) {
            stream.push_back(uint8_t(random() % 3));
        }
        c.exactPulses = true;
        c.tzx.direct(samples, 79, 500).generalised({{700, 700}, {1100, 1100}, {1600, 1600}},
                                                   stream, 500);
        all.push_back(std::move(c));
    }
    return all;
}

class DigitiseRoundTrip : public ::testing::TestWithParam<uint32_t> {};

// What the tolerances below rest on: tape2wav plays every pulse as the model says.
TEST_P(DigitiseRoundTrip, TheRendererPlaysPulsesAsModelled) {
    if (!haveTape2wav()) {
        GTEST_SKIP() << "tape2wav (Debian's fuse-emulator-utils) is not installed";
    }
    const uint32_t rate = GetParam();
    std::mt19937 random(8);
    std::vector<uint16_t> pulses(40, 1000); // a lead-in, where the comparator settles
    for (int i = 0; i < 400; ++i) {
        pulses.push_back(uint16_t(300 + random() % 2700));
    }
    for (uint16_t pulseT : {1000, 427, 2168, 1110, 1032}) { // runs of the lengths above
        pulses.insert(pulses.end(), 24, pulseT);
    }
    test::TzxBuilder tzx;
    tzx.pause(1);
    for (size_t i = 0; i < pulses.size(); i += 200) {
        tzx.pulses(
            {pulses.begin() + long(i), pulses.begin() + long(std::min(i + 200, pulses.size()))});
    }
    tzx.pause(10);
    test::TempDir dir;
    test::writeFile(dir.file("pulses.tzx"), tzx.bytes());
    render(dir.file("pulses.tzx"), dir.file("pulses.wav"), rate);
    const auto edges = edgesOf(dir.file("pulses.wav"));
    // The pulses' edges, from the end (the last one's ends on the pause).
    ASSERT_GE(edges.size(), pulses.size());
    const double ticksPerSample = double(pc::PIT_HZ) / rate;
    auto samplesBefore = [&](size_t fromEnd) {
        const size_t i = edges.size() - 1 - fromEnd;
        return std::lround(double(edges[i] - edges[i - 1]) / ticksPerSample);
    };
    Tape2wavModel model(rate);
    std::vector<long> modelled;
    for (uint16_t pulseT : pulses) {
        modelled.push_back(model.samples(pulseT));
    }
    size_t same = 0;
    const size_t compared = pulses.size() - 40;
    for (size_t k = 0; k < compared; ++k) {
        same += samplesBefore(k) == modelled[modelled.size() - 1 - k];
    }
    EXPECT_EQ(same, compared) << "pulses tape2wav plays as modelled";
}

TEST_P(DigitiseRoundTrip, EveryBlockTypeComesBackAndRendersAlike) {
    if (!haveTape2wav()) {
        GTEST_SKIP() << "tape2wav (Debian's fuse-emulator-utils) is not installed";
    }
    const uint32_t rate = GetParam();
    test::TempDir dir;
    for (Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string original = dir.file("original.tzx");
        const std::string first = dir.file("first.wav");
        const std::string digitised = dir.file("digitised.tzx");
        const std::string second = dir.file("second.wav");
        test::writeFile(original, c.tzx.bytes());
        const auto originals = test::readTzxBlocks(c.tzx.bytes());
        render(original, first, rate);
        const int status = digitise(first, digitised);
        EXPECT_NE(status, 2);
        const auto blocks = test::readTzxBlocks(test::readFile(digitised));
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.front().id, 0x32); // the archive info, naming the source
        // Every data block, byte for byte, as its kind, in order.
        size_t next = 0;
        for (const Expected& want : c.blocks) {
            while (next < blocks.size() && blocks[next].data != want.bytes) {
                ++next;
            }
            ASSERT_LT(next, blocks.size()) << "a block of " << want.bytes.size() << " bytes";
            const test::TzxBlock& got = blocks[next++];
            EXPECT_NE(std::find(want.ids.begin(), want.ids.end(), got.id), want.ids.end())
                << "came back as 0x" << std::hex << got.id;
            // The timings the first rendering gave the block, within 2 %: tape2wav has moved
            // them from the original's (printed beside), by up to a sample a pulse.
            const auto source = std::find_if(originals.begin(), originals.end(),
                                             [&](const auto& o) { return o.data == want.bytes; });
            ASSERT_NE(source, originals.end());
            const Rendered r = rendered(*source, rate);
            for (auto [wanted, rendering, measured] :
                 {std::tuple{want.pilotT, r.pilotT, got.pilotT},
                  {want.zeroT, r.zeroT, got.zeroT},
                  {want.oneT, r.oneT, got.oneT}}) {
                if (wanted != 0) {
                    EXPECT_NEAR(double(measured), rendering, 0.02 * rendering) << wanted << " T";
                    std::printf("[ timing   ] %u Hz: %u T rendered as %.0f T (%+.1f %%), "
                                "digitised as %u T (%+.1f %% of the rendering)\n",
                                rate, wanted, rendering, 100.0 * (rendering / wanted - 1.0),
                                measured, 100.0 * (double(measured) / rendering - 1.0));
                }
            }
        }
        // Played as an emulator plays it, T-state by T-state (the deck's own image input): every
        // half within the sample the WAV holds each edge to (and the fraction of one the
        // comparator hears an edge by), and within 3 % (to the tick) where the image holds the
        // edges themselves. A data block's own timings are the tape's, not the WAV's samples: at
        // 22.05 kHz a sample is 19 % of a standard 0 bit's half.
        const Match exact = compare(edgesOf(first), edgesOf(digitised), rate);
        EXPECT_TRUE(exact.sameStretches);
        EXPECT_GT(exact.halves, 100u);
        EXPECT_LE(exact.worstSamples, 1.05);
        if (c.exactPulses) {
            EXPECT_EQ(exact.within3, exact.halves);
        }
        std::printf("[ exact    ] %u Hz, %s: %zu halves, %.1f %% within 3 %%, worst %.2f samples\n",
                    rate, c.name, exact.halves,
                    100.0 * double(exact.within3) / double(exact.halves), exact.worstSamples);
        // Rendered again by tape2wav: every half within 3 % or one of its samples (and the
        // fraction of one the comparator hears an edge by) from the first rendering's.
        render(digitised, second, rate);
        const Match m = compare(edgesOf(first), edgesOf(second), rate);
        EXPECT_TRUE(m.sameStretches);
        EXPECT_GT(m.halves, 100u);
        EXPECT_LE(m.worstSamples, 1.15);
        std::printf("[ tape2wav ] %u Hz, %s: %zu halves, %.1f %% within 3 %%, worst %.2f samples\n",
                    rate, c.name, m.halves, 100.0 * double(m.within3) / double(m.halves),
                    m.worstSamples);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, DigitiseRoundTrip, ::testing::Values(44100u, 22050u),
                         [](const auto& rate) { return std::to_string(rate.param) + "Hz"; });

} // namespace
