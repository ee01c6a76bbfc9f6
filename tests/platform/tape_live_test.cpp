// The live tape input against the virtual clock: a pulse train played into a sound server's sink
// and captured from its monitor through the status port keeps its period. It needs a running
// server with a sink to play into and a source that captures it: tests/e2e/live_timing.sh starts
// a private one and runs this with KORVIN_LIVE_SINK and KORVIN_LIVE_SOURCE set; elsewhere it is
// skipped. Ten seconds of capture; a minute with KORVIN_LONG_TESTS=1.
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/tape_deck.h"
#include "support/pc_test.h"
#include "support/tape_signals.h"

#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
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

class LiveTapeTiming : public test::PcTest {
  protected:
    void TearDown() override {
        if (player > 0) {
            kill(player, SIGTERM);
            waitpid(player, nullptr, 0);
        }
        pc::setTapeSource(nullptr);
        test::PcTest::TearDown();
    }
    pid_t player = 0;
};

TEST_F(LiveTapeTiming, APulseTrainKeepsItsPeriodAgainstTheVirtualClock) {
    const char* sink = std::getenv("KORVIN_LIVE_SINK");
    const char* source = std::getenv("KORVIN_LIVE_SOURCE");
    if (!sink || !source) {
        GTEST_SKIP() << "needs a sound server: run by tests/e2e/live_timing.sh";
    }
    const char* longTests = std::getenv("KORVIN_LONG_TESTS");
    const double seconds = longTests && std::strcmp(longTests, "1") == 0 ? 60.0 : 10.0;

    test::TempDir dir;
    const std::string wav = dir.file("train.wav");
    writePulseTrain(wav, seconds + 4.0);
    std::string error;
    auto input = pc::openTapeInput(std::string("audio:") + source, error);
    ASSERT_TRUE(input) << error;
    pc::setTapeSource(std::move(input));
    pc::disableInterrupts(); // the motor runs
    std::string device = std::string("--device=") + sink;
    const char* argv[] = {"paplay", device.c_str(), wav.c_str(), nullptr};
    ASSERT_EQ(posix_spawnp(&player, "paplay", nullptr, nullptr, const_cast<char**>(argv), environ), 0);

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

} // namespace
