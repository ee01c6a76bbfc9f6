// The speaker on the sound card: where the tones land in the device's stream, and how they sound.
// The last test plays them through a real sound server: tests/e2e/live_speaker.sh starts a private
// one and runs it with KORVIN_LIVE_SINK and KORVIN_LIVE_SOURCE set; elsewhere it is skipped.
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports.h"
#include "platform/sound/speaker_live.h"
#include "support/live_capture.h"
#include "support/pc_test.h"
#include "support/tape_signals.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr uint32_t RATE = 44100;
// What the device's side can add to a tone's length or to the spacing of two tones as heard: a
// render that runs while a tone sounds plays it to the render's end, and a render is at most the
// stream's buffer, 40 ms.
constexpr double SPEAKER_SLACK_MS = 40.0;

// A stretch of sound in rendered or captured samples: where it starts, how long it lasts and its
// half periods (runs of one sign).
struct Burst {
    size_t start = 0;
    size_t length = 0;
    std::vector<size_t> halfPeriods;
    double frequencyHz() const {
        // Whole periods only: the first and last runs may be cut short.
        if (halfPeriods.size() < 4) {
            return 0.0;
        }
        size_t samples = 0;
        for (size_t i = 1; i + 1 < halfPeriods.size(); ++i) {
            samples += halfPeriods[i];
        }
        return double(RATE) * double(halfPeriods.size() - 2) / 2.0 / double(samples);
    }
};

// The sounding stretches of samples: levels of threshold or more, apart by more than gap samples.
std::vector<Burst> bursts(const std::vector<short>& samples, int threshold, size_t gap) {
    std::vector<Burst> found;
    size_t end = 0; // one past the last loud sample of the current stretch
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) < threshold) {
            continue;
        }
        if (found.empty() || i - end > gap) {
            found.push_back(Burst{i, 0, {}});
        }
        end = i + 1;
        found.back().length = end - found.back().start;
    }
    for (Burst& b : found) {
        for (size_t i = b.start; i < b.start + b.length; ++i) {
            if (i == b.start || (samples[i] > 0) != (samples[i - 1] > 0)) {
                b.halfPeriods.push_back(0);
            }
            ++b.halfPeriods.back();
        }
    }
    return found;
}

std::vector<short> render(pc::ToneTimeline& timeline, size_t count, uint64_t atMicros) {
    std::vector<short> out(count, 1234);
    timeline.render(out.data(), count, atMicros);
    return out;
}

struct Expected {
    size_t start;
    size_t length;
    double frequencyHz;
};

void expectBursts(const std::vector<short>& samples, const std::vector<Expected>& expected) {
    std::vector<Burst> got = bursts(samples, 1, 0);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].start, expected[i].start) << "tone " << i;
        EXPECT_EQ(got[i].length, expected[i].length) << "tone " << i;
        if (expected[i].frequencyHz > 0) {
            EXPECT_NEAR(got[i].frequencyHz(), expected[i].frequencyHz,
                        expected[i].frequencyHz * 0.02)
                << "tone " << i;
        }
    }
}

TEST(ToneTimeline, TonesLandInTheRenderAfterThemWithTheirSpacing) {
    pc::ToneTimeline timeline(RATE);
    EXPECT_EQ(render(timeline, 441, 0), std::vector<short>(441, 0)); // silence: 10 ms at 0 µs
    // 1 ms and 3 ms after that render: a 1 ms click at 5 kHz, then 2 ms later a 10 ms tone.
    timeline.toneOn(5000, 1000);
    timeline.toneOff(44, 2000);
    timeline.toneOn(1000, 4000);
    timeline.toneOff(441, 14000);
    EXPECT_EQ(timeline.waiting(), 2u);
    std::vector<short> next = render(timeline, 441, 10000);
    std::vector<short> after = render(timeline, 441, 20000);
    next.insert(next.end(), after.begin(), after.end());
    // Sample 441 is the moment of the first render; 44.1 samples a millisecond from there.
    expectBursts(next, {{44, 44, 5000.0}, {176, 441, 1000.0}});
    EXPECT_EQ(timeline.waiting(), 0u);
}

TEST(ToneTimeline, ARenderThatComesLateMovesNoToneOntoTheOneBefore) {
    // Renders of 10 ms; after the second one no render comes for 40 ms (a loaded machine woke
    // the device's thread late). A click before the gap and a tone after it keep their spacing
    // on the host clock, 50 ms, where the late render's mapping would have made it 30.
    pc::ToneTimeline timeline(RATE);
    std::vector<short> out = render(timeline, 441, 0);
    timeline.toneOn(5000, 1000);
    timeline.toneOff(44, 2000);
    for (uint64_t atMicros : {10000, 50000}) {
        std::vector<short> more = render(timeline, 441, atMicros);
        out.insert(out.end(), more.begin(), more.end());
    }
    timeline.toneOn(1000, 51000);
    std::vector<short> more = render(timeline, 441, 60000);
    out.insert(out.end(), more.begin(), more.end());
    timeline.toneOff(441, 61000);
    more = render(timeline, 4 * 441, 70000);
    out.insert(out.end(), more.begin(), more.end());
    // The click lands in the render after it, 1 ms in.
    expectBursts(out, {{441 + 44, 44, 5000.0}, {441 + 44 + 2205, 441, 1000.0}});
}

TEST(ToneTimeline, ToneLengths) {
    struct Case {
        const char* what;
        uint64_t offMicros; // toneOn is at 1000 µs
        uint64_t soundedSamples;
        size_t length;
    } cases[] = {
        {"no real time passed (a run without real-time delays)", 1000, 44, 44},
        {"longer on the host clock than in virtual time", 3000, 44, 88},
        {"longer in virtual time than on the host clock", 2000, 200, 200},
        {"left on: cut at one second", 5000000, 5 * RATE, RATE},
    };
    for (const Case& c : cases) {
        pc::ToneTimeline timeline(RATE);
        render(timeline, 100, 0);
        timeline.toneOn(2000, 1000);
        timeline.toneOff(c.soundedSamples, c.offMicros);
        std::vector<short> out = render(timeline, 2 * RATE, 1000);
        std::vector<Burst> got = bursts(out, 1, 0);
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].start, 44u) << c.what;
        EXPECT_EQ(got[0].length, c.length) << c.what;
    }
}

TEST(ToneTimeline, AToneSoundingAcrossRendersGoesOnWithoutAGap) {
    pc::ToneTimeline timeline(RATE);
    render(timeline, 441, 0);
    timeline.toneOn(1000, 5000);
    std::vector<short> out = render(timeline, 441, 10000); // the tone from sample 220.5 on
    std::vector<short> more = render(timeline, 441, 20000);
    timeline.toneOff(0, 25000); // 5 ms into the third render's stretch
    std::vector<short> last = render(timeline, 882, 30000);
    out.insert(out.end(), more.begin(), more.end());
    out.insert(out.end(), last.begin(), last.end());
    // On at 5 ms past the first render, off 5 ms into the third one's stretch: 20 ms.
    expectBursts(out, {{220, 882, 1000.0}});
}

TEST(ToneTimeline, TonesFasterThanTheDeviceQueueUpAndAStalledDeviceDropsThem) {
    pc::ToneTimeline timeline(RATE);
    render(timeline, 441, 0);
    // Three 1 ms tones at one moment (no real time passing): one after the other.
    for (int i = 0; i < 3; ++i) {
        timeline.toneOn(5000, 1000);
        timeline.toneOff(44, 1000);
    }
    expectBursts(render(timeline, 441, 10000), {{44, 132, 5000.0}});

    // No render for a second and a half: tones more than a second past what was rendered are
    // dropped, until the device takes samples again.
    timeline.toneOn(5000, 1500000);
    timeline.toneOff(44, 1500000);
    EXPECT_EQ(timeline.waiting(), 0u);
    timeline.toneOn(5000, 1500000);
    timeline.toneOff(44, 1500000);
    EXPECT_EQ(timeline.waiting(), 0u);
    render(timeline, 441, 1500000);
    timeline.toneOn(5000, 1501000);
    timeline.toneOff(44, 1501000);
    EXPECT_EQ(timeline.waiting(), 1u);
}

TEST(ToneTimeline, AFullTimelineDropsTheNewTonesOnly) {
    pc::ToneTimeline timeline(RATE);
    render(timeline, 441, 0);
    for (size_t i = 0; i < pc::ToneTimeline::MAX_TONES + 5; ++i) {
        timeline.toneOn(1000, 1000);
        timeline.toneOff(10, 1000);
    }
    EXPECT_EQ(timeline.waiting(), pc::ToneTimeline::MAX_TONES);
    std::vector<short> out = render(timeline, RATE, 2000);
    expectBursts(out, {{44, 10 * pc::ToneTimeline::MAX_TONES, 0.0}});
}

// The speaker sink in front of a timeline, driven through the ports as the program's key click
// and alarm drive it, with a host clock that stands still: the lengths come from virtual time.
class SpeakerOnTimeline : public test::PcTest {
  protected:
    void SetUp() override {
        test::PcTest::SetUp();
        speaker = std::make_unique<pc::TimelineSpeaker>(
            timeline, [] { return uint64_t(0); },
            [](const std::function<void()>& change) { change(); });
        pc::setSpeakerSink(speaker.get());
    }
    void TearDown() override {
        pc::setSpeakerSink(nullptr);
        test::PcTest::TearDown();
    }
    static void sound(uint16_t divisor, uint32_t ms) {
        pc::outPort(0x43, 0xB6);
        pc::outPort(0x42, uint8_t(divisor & 0xFF));
        pc::outPort(0x42, uint8_t(divisor >> 8));
        pc::outPort(0x61, uint8_t(pc::inPort(0x61) | 3));
        pc::delayMs(ms);
        pc::outPort(0x61, uint8_t(pc::inPort(0x61) & ~3));
    }

    pc::ToneTimeline timeline{RATE};
    std::unique_ptr<pc::TimelineSpeaker> speaker;
};

TEST_F(SpeakerOnTimeline, EachToneSoundsAsItsSquareWaveForItsVirtualLength) {
    sound(1193, 10); // 1000 Hz for 10 ms
    sound(239, 1);   // the key click: 4992 Hz for 1 ms
    std::vector<short> out = render(timeline, 1000, 0);
    std::vector<Burst> got = bursts(out, 1, 0);
    ASSERT_EQ(got.size(), 1u); // back to back
    ASSERT_EQ(got[0].length, 441u + 44u);
    EXPECT_GT(out[0], 0);
    ASSERT_EQ(got[0].halfPeriods.size(), 20u + 10u);
    for (size_t i = 0; i + 1 < 20; ++i) {
        EXPECT_NEAR(double(got[0].halfPeriods[i]), 22.05, 1.0) << i;
    }
    EXPECT_EQ(std::count(out.begin(), out.end(), short(pc::ToneTimeline::AMPLITUDE)) +
                  std::count(out.begin(), out.end(), short(-short(pc::ToneTimeline::AMPLITUDE))),
              485);
}

// The alarm's nine steps, 1000 to 9000 Hz, each heard in its turn. The tones keep their lengths on
// the host clock, which a loaded machine stretches, so the steps are found by their pitch: the
// pitch in windows of 5 ms, every 2.5 ms, must reach each step's within 3 %, in rising order.
void expectAlarmSteps(const std::vector<short>& samples, const Burst& alarm) {
    const size_t window = 220;
    std::vector<double> pitches;
    for (size_t w = alarm.start; w + window <= alarm.start + alarm.length; w += window / 2) {
        size_t first = 0, last = 0, changes = 0;
        for (size_t i = w + 1; i < w + window; ++i) {
            if ((samples[i] > 0) != (samples[i - 1] > 0)) {
                first = changes++ == 0 ? i : first;
                last = i;
            }
        }
        pitches.push_back(changes < 3 ? 0.0
                                      : double(changes - 1) / 2.0 * RATE / double(last - first));
    }
    size_t at = 0;
    for (uint32_t k = 1; k <= 9; ++k) {
        const double want = 1000.0 * k;
        while (at < pitches.size() && std::fabs(pitches[at] - want) > want * 0.03) {
            ++at;
        }
        ASSERT_LT(at, pitches.size()) << "the step at " << want << " Hz was not heard in its turn";
    }
}

// The key click and the alarm sweep through a private sound server, captured from its sink's
// monitor: each heard at its pitch, for its length, in order.
TEST_F(SpeakerOnTimeline, LiveTheClickAndTheAlarmReachTheDevice) {
    const test::LiveServer server = test::liveServer();
    if (!server) {
        GTEST_SKIP() << "needs a sound server: run by tests/e2e/live_speaker.sh";
    }
    pc::setSpeakerSink(nullptr);
    pc::MachineConfig realTime;
    realTime.realTimeDelays = true;
    resetWith(realTime);
    std::string error;
    auto live = pc::openLiveSpeaker(server.sink, error);
    ASSERT_TRUE(live) << error;
    pc::setSpeakerSink(live.get());

    test::TempDir dir;
    test::MonitorCapture capture(server.source, dir.file("capture.raw"));
    ASSERT_TRUE(capture.running()) << "parec would not start";
    // A server's first block can be long before a new stream is taken up (a null sink renders
    // two seconds at a time until a client asks for less): wait past it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The tones last as long as they take on the host clock (at least their virtual length),
    // which a loaded machine stretches: the test measures that time around them.
    using Clock = std::chrono::steady_clock;
    auto msSince = [](Clock::time_point from) {
        return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    };
    const auto clickStart = Clock::now();
    sound(239, 1); // the click
    const double clickMs = msSince(clickStart);
    pc::delayMs(100);
    const auto alarmStart = Clock::now();
    const double clickToAlarmMs = msSince(clickStart);
    pc::outPort(0x43, 0xB6); // the alarm: 1000 to 9000 Hz, 11 to 19 ms each
    for (uint32_t k = 1; k <= 9; ++k) {
        uint16_t divisor = uint16_t(pc::PIT_HZ / (1000 * k));
        pc::outPort(0x42, uint8_t(divisor & 0xFF));
        pc::outPort(0x42, uint8_t(divisor >> 8));
        if (k == 1) {
            pc::outPort(0x61, uint8_t(pc::inPort(0x61) | 3));
        }
        pc::delayMs(10 + k);
    }
    pc::outPort(0x61, uint8_t(pc::inPort(0x61) & ~3));
    const double alarmMs = msSince(alarmStart);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    pc::setSpeakerSink(nullptr);
    std::vector<short> samples = capture.stop();
    ASSERT_GT(samples.size(), RATE) << "nothing was captured";
    std::vector<Burst> heard = bursts(samples, 2000, 200);
    ASSERT_EQ(heard.size(), 2u) << "the click and the alarm, 100 ms apart";
    // Each at least as long as sounded in virtual time, and no longer than it took on the host
    // clock, give or take a sample or two of the device's own timing (its buffer is 40 ms).
    auto expectMs = [](size_t count, double virtualMs, double hostMs, const char* what) {
        EXPECT_GE(double(count), (virtualMs - 0.5) * 44.1) << what;
        EXPECT_LE(double(count), (hostMs + SPEAKER_SLACK_MS) * 44.1) << what;
    };
    expectMs(heard[0].length, 1.0, clickMs, "the click");
    expectMs(heard[1].start - heard[0].start, 101.0, clickToAlarmMs, "from the click to the alarm");
    expectMs(heard[1].length, 135.0, alarmMs, "the alarm");
    std::printf("speaker: click %zu samples (%.1f ms on the host), alarm %zu samples (%.1f ms) "
                "%zu after it (%.1f ms)\n",
                heard[0].length, clickMs, heard[1].length, alarmMs, heard[1].start - heard[0].start,
                clickToAlarmMs);
    expectAlarmSteps(samples, heard[1]);
}

// The program with --speaker: its key clicks, and the alarm of the message box that follows a
// tape read broken off with Esc.
TEST(SpeakerInTheProgram, LiveItClicksAndSoundsTheAlarm) {
    const test::LiveServer server = test::liveServer();
    const char* korvin = std::getenv("KORVIN_BINARY");
    if (!server || !korvin) {
        GTEST_SKIP() << "needs a sound server: run by tests/e2e/live_speaker.sh";
    }
    test::TempDir dir;
    test::MonitorCapture capture(server.source, dir.file("capture.raw"));
    ASSERT_TRUE(capture.running()) << "parec would not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // past the server's first block
    // The tape input is the monitor too (it is live, so the clock keeps real time): Esc at 2 s
    // ends the read with " Tape operation aborted" and the alarm; Enter closes it; Esc y quits.
    std::string keys = dir.file("keys.txt");
    std::ofstream(keys) << "Enter F3 Enter Esc@2 Enter Esc y\n";
    std::string tapeIn = std::string("audio:") + server.source;
    std::string dump = dir.file("screen.txt");
    const char* argv[] = {korvin,          "--headless",   "--speaker", server.sink,
                          "--tape-in",     tapeIn.c_str(), "--keys",    keys.c_str(),
                          "--screen-dump", dump.c_str(),   nullptr};
    pid_t program = 0;
    ASSERT_EQ(posix_spawn(&program, korvin, nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    int status = 0;
    waitpid(program, &status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<short> samples = capture.stop();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "korvin ended with " << status;

    std::vector<Burst> heard = bursts(samples, 2000, 20);
    size_t clicks = 0;
    const Burst* alarm = nullptr;
    for (const Burst& b : heard) {
        // As above: at least as long as sounded, at most 30 ms more.
        if (b.length >= 40 && b.length <= 31 * 44 && std::fabs(b.frequencyHz() - 4992.0) < 250.0) {
            ++clicks;
        } else if (b.length >= 134 * 44 && b.length <= 165 * 45) {
            alarm = &b;
        } else {
            ADD_FAILURE() << "a sound of " << b.length << " samples at " << b.frequencyHz()
                          << " Hz, " << b.start << " samples in";
        }
    }
    EXPECT_EQ(clicks, 6u) << "a click for each key the program read (Esc@2 goes to the tape read)";
    ASSERT_NE(alarm, nullptr) << "the alarm";
    expectAlarmSteps(samples, *alarm);
    std::printf("program: %zu clicks and the alarm heard (", clicks);
    for (const Burst& b : heard) {
        std::printf(" %zu@%zu", b.length, b.start);
    }
    std::printf(" samples)\n");
}

} // namespace
