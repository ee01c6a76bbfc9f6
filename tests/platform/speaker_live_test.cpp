// The speaker on the sound card: the tones' square waves as they would be written to the device.
#include "platform/clock.h"
#include "platform/ports.h"
#include "platform/speaker_live.h"
#include "support/pc_test.h"

#include <vector>

namespace {

struct Written {
    std::vector<std::vector<short>> writes;
};

class FakeWriter : public pc::SampleWriter {
  public:
    explicit FakeWriter(Written& out) : out_(out) {}
    void write(const short* samples, size_t count) override {
        out_.writes.emplace_back(samples, samples + count);
    }

  private:
    Written& out_;
};

// Runs of equal sign in a tone: the lengths of its half periods, in samples.
std::vector<size_t> halfPeriods(const std::vector<short>& samples) {
    std::vector<size_t> runs;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i == 0 || (samples[i] > 0) != (samples[i - 1] > 0)) {
            runs.push_back(0);
        }
        ++runs.back();
    }
    return runs;
}

class SpeakerLive : public test::PcTest {
  protected:
    void SetUp() override {
        test::PcTest::SetUp();
        speaker = pc::makeToneSpeaker(std::make_unique<FakeWriter>(written), 44100);
        pc::setSpeakerSink(speaker.get());
    }
    void TearDown() override {
        pc::setSpeakerSink(nullptr);
        test::PcTest::TearDown();
    }
    // Channel 2 as a square wave of this divisor, the speaker on for ms, then off: as the
    // program's key click and alarm sound it.
    static void sound(uint16_t divisor, uint32_t ms) {
        pc::outPort(0x43, 0xB6);
        pc::outPort(0x42, uint8_t(divisor & 0xFF));
        pc::outPort(0x42, uint8_t(divisor >> 8));
        pc::outPort(0x61, uint8_t(pc::inPort(0x61) | 3));
        pc::delayMs(ms);
        pc::outPort(0x61, uint8_t(pc::inPort(0x61) & ~3));
    }

    Written written;
    std::unique_ptr<pc::SpeakerSink> speaker;
};

TEST_F(SpeakerLive, EachToneIsWrittenAsItsSquareWaveWhenItEnds) {
    sound(1193, 10); // 1000 Hz for 10 ms
    ASSERT_EQ(written.writes.size(), 1u);
    const std::vector<short>& tone = written.writes[0];
    EXPECT_EQ(tone.size(), 441u);
    EXPECT_GT(tone[0], 0);
    std::vector<size_t> runs = halfPeriods(tone);
    ASSERT_EQ(runs.size(), 20u); // 10 periods
    for (size_t i = 0; i + 1 < runs.size(); ++i) {
        EXPECT_NEAR(double(runs[i]), 22.05, 1.0) << i;
    }
    sound(239, 1); // the key click: 5 kHz for 1 ms
    ASSERT_EQ(written.writes.size(), 2u);
    EXPECT_EQ(written.writes[1].size(), 44u);
    EXPECT_EQ(halfPeriods(written.writes[1]).size(), 10u);
}

TEST_F(SpeakerLive, AToneLeftOnIsCutAtOneSecondAndSilenceWritesNothing) {
    sound(1193, 3000);
    ASSERT_EQ(written.writes.size(), 1u);
    EXPECT_EQ(written.writes[0].size(), 44100u);
    pc::delayMs(50); // the speaker off: nothing is written for silence
    EXPECT_EQ(written.writes.size(), 1u);
}

} // namespace
