// The live tape input: through the comparator the user chose, as a file input reads (on a stand-in
// for the sound card); and against the virtual clock, a pulse train played into a sound server's
// sink and captured from its monitor through the status port keeps its period. The latter needs
// a running server with a sink to play into and a source that captures it:
// tests/e2e/live_timing.sh starts a private one and runs this with KORVIN_LIVE_SINK and
// KORVIN_LIVE_SOURCE set; elsewhere it is skipped. Ten seconds of capture; a minute with
// KORVIN_LONG_TESTS=1.
#include "platform/deck/deck.h"
#include "platform/deck/open.h"
#include "platform/deck/signal/comparator.h"
#include "platform/deck/signal/signal_fixture.h"
#include "platform/deck/sink/audio_sink.h"
#include "platform/deck/source/live_source.h"
#include "platform/deck/ticks.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports.h"
#include "support/live_capture.h"
#include "support/pc_test.h"
#include "support/tape_signals.h"

#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr uint32_t RATE = 44100;
constexpr double TRAIN_HZ = 1000.0; // 44.1 samples a period: edges fall between samples

// A square wave of TRAIN_HZ at half scale.
void writePulseTrain(const std::string& path, double seconds) {
    SF_INFO info{};
    info.samplerate = int(RATE);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> samples(size_t(seconds * RATE));
    for (size_t i = 0; i < samples.size(); ++i) {
        double phase = std::fmod(double(i) * TRAIN_HZ / RATE, 1.0);
        samples[i] = phase < 0.5 ? 16384 : -16384;
    }
    sf_write_short(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
}

// Ten seconds of signal; a minute with KORVIN_LONG_TESTS=1, or KORVIN_LIVE_SECONDS of it.
double liveSeconds() {
    if (const char* set = std::getenv("KORVIN_LIVE_SECONDS")) {
        return std::max(1.0, std::atof(set));
    }
    const char* longTests = std::getenv("KORVIN_LONG_TESTS");
    return longTests && std::strcmp(longTests, "1") == 0 ? 60.0 : 10.0;
}

// A stand-in for the sound card: a recording's samples, as fast as they are asked for.
class RecordingCapture : public pc::SampleCapture {
  public:
    RecordingCapture(const std::vector<float>& samples, unsigned& discards)
        : samples_(samples), discards_(discards) {}
    long read(float* out, size_t count, uint64_t) override {
        const size_t n = std::min(count, samples_.size() - next_);
        std::copy_n(samples_.data() + next_, n, out);
        next_ += n;
        return long(n);
    }
    void discard() override { ++discards_; }

  private:
    const std::vector<float>& samples_;
    unsigned& discards_;
    size_t next_ = 0;
};

// --slope reaches the sound card's input too: it reads through the comparator chosen when it was
// opened, tick for tick as that comparator reads the same samples.
TEST(LiveTapeSource, ReadsThroughTheComparatorTheUserChose) {
    // A worn deck's playback with a dip of the baseline, which the two comparators time apart.
    std::vector<double> halves(600, 27.0);
    halves.insert(halves.end(), {8.4, 9.3});
    for (int bit = 0; bit < 400; ++bit) {
        const double half = bit % 3 == 0 ? 21.5 : 10.9;
        halves.insert(halves.end(), {half, half});
    }
    const auto recorded = test::edgesAt(2000.5, halves);
    const auto samples =
        test::acCoupledPlayback(recorded, size_t(recorded.back()) + 8000, 8.0, 0.05, 9000.0);
    // Short of the end, where the stand-in runs dry (the live input looks 25 ms ahead).
    const uint64_t limit = pc::unitsToTicks(samples.size(), 44100) - pc::PIT_HZ / 20;
    std::vector<uint64_t> offline[2];
    for (pc::ComparatorKind kind : {pc::ComparatorKind::Level, pc::ComparatorKind::Slope}) {
        SCOPED_TRACE(kind == pc::ComparatorKind::Level ? "level" : "slope");
        // The comparator's own reading of the samples, in the pieces the live input reads.
        std::vector<uint64_t>& expected = offline[kind == pc::ComparatorKind::Slope];
        for (double at : test::comparatorEdges(kind, samples, 44100, 256)) {
            const uint64_t tick = pc::sampleToTick(at, 44100);
            if (tick < limit) {
                expected.push_back(expected.empty() ? tick : std::max(tick, expected.back()));
            }
        }
        pc::chooseComparator(kind);
        unsigned discards = 0;
        auto source =
            pc::makeLiveTapeSource(std::make_unique<RecordingCapture>(samples, discards), 44100);
        pc::chooseEveryReading();
        const auto played = test::collectEdges(*source, limit);
        ASSERT_EQ(played.size(), expected.size());
        // The same half-periods. (A machine that stalls for a tenth of a second between two
        // queries makes the input take up the signal afresh: the ticks from there on move, once.)
        unsigned moved = 0;
        for (size_t i = 1; i < played.size(); ++i) {
            moved += played[i] - played[i - 1] != expected[i] - expected[i - 1];
        }
        EXPECT_LE(moved, discards - 1);
    }
    EXPECT_NE(offline[0], offline[1]) << "the two comparators read this signal alike";
}

// Samples of a file as floats (every channel of the first frame on, mono here).
std::vector<float> samplesOf(const std::string& path, int& rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (!file) {
        return {};
    }
    std::vector<float> samples(size_t(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    rate = info.samplerate;
    return samples;
}

// --capture: what the live input read is in the file, sample for sample; a file that cannot be
// written stops the capture with its reason, and the input reads on as without it.
TEST(LiveTapeSource, KeepsWhatItReadsAndReadsOnWhenTheCaptureFails) {
    std::vector<double> halves(600, 27.0);
    for (int bit = 0; bit < 200; ++bit) {
        halves.insert(halves.end(), {10.9, 10.9});
    }
    const auto samples =
        test::acCoupledPlayback(test::edgesAt(500.5, halves), 44100, 8.0, 0.05, 9000.0);
    const uint64_t limit = pc::unitsToTicks(samples.size(), 44100) - pc::PIT_HZ / 20;
    test::TempDir dir;
    ASSERT_EQ(::symlink("/dev/full", dir.file("full.wav").c_str()), 0);
    std::vector<uint64_t> without;
    {
        unsigned discards = 0;
        auto source =
            pc::makeLiveTapeSource(std::make_unique<RecordingCapture>(samples, discards), 44100);
        without = test::collectEdges(*source, limit);
    }
    const struct {
        const char* path;
        const char* failure;
    } cases[] = {
        {"capture.wav", ""},
        {"capture.flac", ""},
        {"full.wav", "No space left on device"}, // a full disk: a link to /dev/full
        {"gone/capture.wav", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = dir.file(c.path);
        auto failure = std::make_shared<std::string>();
        std::string error;
        auto keep = pc::openCapture(path, failure, error);
        ASSERT_TRUE(keep) << error;
        unsigned discards = 0;
        auto source = pc::makeLiveTapeSource(std::make_unique<RecordingCapture>(samples, discards),
                                             44100, std::move(keep));
        EXPECT_EQ(test::collectEdges(*source, limit), without);
        source.reset(); // the capture is complete
        EXPECT_EQ(*failure, c.failure);
        if (!*c.failure) {
            int rate = 0;
            const auto kept = samplesOf(path, rate);
            EXPECT_EQ(rate, 44100);
            // Everything read, up to the look-ahead past the last query.
            ASSERT_GE(kept.size(), size_t(0.9 * double(samples.size())));
            ASSERT_LE(kept.size(), samples.size());
            for (size_t i = 0; i < kept.size(); ++i) {
                // 24 bits for FLAC; exact floats for WAV.
                ASSERT_NEAR(kept[i], samples[i], 1e-6) << "sample " << i;
            }
        }
    }
    std::string error;
    EXPECT_FALSE(pc::openCapture(dir.file("capture.mp3"), nullptr, error));
    EXPECT_EQ(error, "capture " + dir.file("capture.mp3") + ": name it .wav or .flac");
}

class LiveTapeTiming : public test::PcTest {
  protected:
    void TearDown() override {
        if (player > 0) {
            kill(player, SIGTERM);
            waitpid(player, nullptr, 0);
        }
        pc::setTapeSource(nullptr);
        pc::setTapeSink(nullptr);
        test::PcTest::TearDown();
    }
    pid_t player = 0;
};

TEST_F(LiveTapeTiming, APulseTrainKeepsItsPeriodAgainstTheVirtualClock) {
    const test::LiveServer server = test::liveServer();
    if (!server) {
        GTEST_SKIP() << "needs a sound server: run by tests/e2e/live_timing.sh";
    }
    const double seconds = liveSeconds();

    test::TempDir dir;
    const std::string wav = dir.file("train.wav");
    writePulseTrain(wav, seconds + 4.0);
    std::string error;
    auto input = pc::openTapeInput(std::string("audio:") + server.source, error);
    ASSERT_TRUE(input) << error;
    pc::setTapeSource(std::move(input));
    pc::disableInterrupts(); // the motor runs
    std::string device = std::string("--device=") + server.sink;
    const char* argv[] = {"paplay", device.c_str(), wav.c_str(), nullptr};
    ASSERT_EQ(posix_spawnp(&player, "paplay", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);

    // The status port's level changes, in virtual ticks, from the first on.
    std::vector<uint64_t> edges;
    const uint64_t span = uint64_t(seconds * pc::PIT_HZ);
    const uint64_t giveUpMicros = pc::realMicros() + uint64_t(seconds + 10.0) * 1000000;
    bool level = (pc::inPort(0x379) & 0x08) != 0;
    while (edges.empty() || pc::now() - edges.front() < span) {
        bool now = (pc::inPort(0x379) & 0x08) != 0;
        if (now != level) {
            level = now;
            edges.push_back(pc::now());
        }
        if (pc::realMicros() > giveUpMicros) {
            break;
        }
    }
    pc::enableInterrupts();
    ASSERT_GT(edges.size(), 1000u) << "the pulse train did not arrive";
    ASSERT_GE(edges.back() - edges.front(), span - pc::PIT_HZ / 100) << "the capture stopped";

    // Every second edge (one polarity), past the comparator's first tenth of a second: each
    // period near its length (no dropout, no restart), and all of them together within 0.1 %.
    const double expected = pc::PIT_HZ / TRAIN_HZ;
    size_t first = size_t(2 * (TRAIN_HZ / 10));
    unsigned outliers = 0;
    for (size_t i = first + 2; i < edges.size(); i += 2) {
        double period = double(edges[i] - edges[i - 2]);
        if (std::fabs(period - expected) > expected * 0.1) {
            ++outliers;
        }
    }
    EXPECT_EQ(outliers, 0u);
    size_t last = first + (edges.size() - 1 - first) / 2 * 2;
    double periods = double(last - first) / 2.0;
    double measured = double(edges[last] - edges[first]) / periods;
    EXPECT_NEAR(measured / expected, 1.0, 0.001)
        << "measured " << measured << " ticks a period over " << periods << " periods";
    std::printf("pulse train: %.0f periods, %.4f ticks a period (%.4f expected, %+.5f %%)\n",
                periods, measured, expected, (measured / expected - 1.0) * 100.0);
}

// The instants a captured square wave crosses zero, in samples (interpolated), counting a
// crossing only once the wave has gone past half of level on the other side.
std::vector<double> crossings(const std::vector<short>& samples, int level) {
    std::vector<double> found;
    int side = 0; // the side last passed beyond half the level
    for (size_t i = 1; i < samples.size(); ++i) {
        int v = samples[i];
        int s = v > level / 2 ? 1 : v < -level / 2 ? -1 : 0;
        if (s == 0 || s == side) {
            continue;
        }
        if (side != 0) {
            size_t j = i; // back to the sample pair around zero
            while (j > 1 && (samples[j - 1] > 0) == (v > 0)) {
                --j;
            }
            double a = samples[j - 1];
            double b = samples[j];
            found.push_back(double(j - 1) + (a == b ? 0.5 : a / (a - b)));
        }
        side = s;
    }
    return found;
}

TEST_F(LiveTapeTiming, APulseTrainWrittenComesBackWhole) {
    const test::LiveServer server = test::liveServer();
    if (!server) {
        GTEST_SKIP() << "needs a sound server: run by tests/e2e/live_timing.sh";
    }
    const double seconds = liveSeconds();
    test::TempDir dir;
    test::MonitorCapture capture(server.source, dir.file("capture.raw"));
    ASSERT_TRUE(capture.running()) << "parec would not start";
    std::string error;
    auto output = pc::openTapeOutput(std::string("audio:") + server.sink, error);
    ASSERT_TRUE(output) << error;
    pc::setTapeSink(std::move(output));

    // Two runs of writing, as two F4s with a wait for a key between them (the virtual clock
    // stands, the card runs dry): each a fifth of a second of steady line, then a 1 kHz square
    // wave, every edge at its exact tick, then half a second of steady line.
    const uint64_t edges = uint64_t(seconds * TRAIN_HZ); // in each run
    for (int run = 0; run < 2; ++run) {
        if (run == 1) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        pc::outPort(0x378, 0x00);
        pc::advanceTicks(pc::PIT_HZ / 5);
        const uint64_t start = pc::now();
        for (uint64_t k = 0; k < edges; ++k) {
            uint64_t at = start + k * pc::PIT_HZ / uint64_t(2 * TRAIN_HZ);
            if (at > pc::now()) {
                pc::advanceTicks(at - pc::now());
            }
            pc::outPort(0x378, k % 2 == 0 ? 0xFF : 0x00);
        }
        pc::advanceTicks(pc::PIT_HZ / 2);
    }
    pc::setTapeSink(nullptr); // plays out what is queued
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<short> samples = capture.stop();

    // Every edge came back, each half period in its place: nothing dropped, nothing twice.
    std::vector<double> heard = crossings(samples, 16384);
    ASSERT_EQ(heard.size(), 2 * edges) << "edges lost or added";
    const double half = RATE / TRAIN_HZ / 2.0;
    for (size_t run = 0; run < 2; ++run) {
        const size_t first = run * edges;
        unsigned outliers = 0;
        for (size_t i = first + 1; i < first + edges; ++i) {
            if (std::fabs(heard[i] - heard[i - 1] - half) > half * 0.1 && ++outliers <= 5) {
                ADD_FAILURE() << "run " << run << ": half period " << i - first << " is "
                              << heard[i] - heard[i - 1] << " samples";
            }
        }
        EXPECT_EQ(outliers, 0u) << "run " << run;
        double span = heard[first + edges - 1] - heard[first];
        EXPECT_NEAR(span, double(edges - 1) * half, 2.0) << "run " << run;
        std::printf("pulse train written, run %zu: %" PRIu64 " edges over %.2f samples (%.2f "
                    "expected)\n",
                    run + 1, edges, span, double(edges - 1) * half);
    }
}

// A sound card's output queue with a clock of its own: it starts once full and then plays speed
// times 44,100 samples a second of host time. A full queue makes a write wait, as a device does;
// what it finds missing when it comes to play is counted (a real card would play silence there).
class CardQueue : public pc::SampleWriter {
  public:
    CardQueue(double speed, size_t capacity, size_t& missing)
        : speed_(speed), capacity_(capacity), missing_(missing) {}
    void write(const short*, size_t count) override {
        update();
        while (playing_ && queued_ + count > capacity_) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            update();
        }
        queued_ += count;
        update();
    }
    bool starved() override {
        update();
        return playing_ && queued_ < capacity_ / 2;
    }

  private:
    void update() {
        auto now = std::chrono::steady_clock::now();
        if (!playing_) {
            if (queued_ >= capacity_) {
                playing_ = true;
                start_ = now;
            }
            return;
        }
        double seconds = std::chrono::duration<double>(now - start_).count();
        auto due = uint64_t(seconds * RATE * speed_);
        uint64_t take = due - played_;
        played_ = due;
        if (take > queued_) {
            missing_ += take - queued_;
            queued_ = 0;
        } else {
            queued_ -= take;
        }
    }

    double speed_;
    size_t capacity_;
    size_t& missing_;
    bool playing_ = false;
    std::chrono::steady_clock::time_point start_;
    uint64_t played_ = 0;
    size_t queued_ = 0;
};

// The writer's pulses against sound cards whose clocks run 20 % fast and 20 % slow, each with a
// queue of a tenth of a second: the fast one is never left without samples (the virtual clock
// runs ahead of the host's while its queue is low), the slow one holds the virtual clock to its
// pace. Real time by nature: 0.8 s of pulses each.
class LiveOutputPacing : public test::PcTest {
  protected:
    void TearDown() override {
        pc::setTapeSink(nullptr);
        test::PcTest::TearDown();
    }
};

TEST_F(LiveOutputPacing, TheWriterKeepsToTheSoundCardsClock) {
    for (double speed : {1.2, 0.8}) {
        resetWith(config);
        size_t missing = 0;
        pc::setTapeSink(pc::makeRenderingSink(
            std::make_unique<CardQueue>(speed, RATE / 10, missing), RATE, true));
        const uint64_t start = pc::now();
        const uint64_t startMicros = pc::realMicros();
        const double trainSeconds = 0.8;
        const auto edges = uint64_t(trainSeconds * 2000); // 1 kHz
        for (uint64_t k = 0; k < edges; ++k) {
            uint64_t at = start + k * pc::PIT_HZ / 2000;
            if (at > pc::now()) {
                pc::advanceTicks(at - pc::now());
            }
            pc::outPort(0x378, k % 2 == 0 ? 0xFF : 0x00);
        }
        double realSeconds = double(pc::realMicros() - startMicros) / 1e6;
        pc::setTapeSink(nullptr);
        EXPECT_EQ(missing, 0u) << "a card at " << speed << " times the host's clock";
        if (speed < 1.0) {
            // Its queue was full after a tenth of a second; the rest played at its pace.
            EXPECT_GT(realSeconds, 0.1 + (trainSeconds - 0.1) / speed - 0.05) << "the slow card";
        }
    }
}

} // namespace
