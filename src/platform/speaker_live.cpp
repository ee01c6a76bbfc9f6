// The speaker's tones to the sound card.
#include "platform/speaker_live.h"

#include "platform/clock.h"

#ifdef KORVIN_HAVE_PULSE
#include "platform/pulse_stream.h"
#endif

#include <algorithm>
#include <vector>

namespace pc {
namespace {

constexpr uint32_t SPEAKER_RATE = 44100;
constexpr short SPEAKER_AMPLITUDE = 8192; // -12 dBFS: a beep, not a blast
constexpr uint64_t MAX_TONE_MS = 1000;

class ToneSpeaker : public SpeakerSink {
  public:
    ToneSpeaker(std::unique_ptr<SampleWriter> writer, uint32_t rate)
        : writer_(std::move(writer)), rate_(rate) {}

    void toneOn(uint32_t frequencyHz) override {
        sounding_ = true;
        frequencyHz_ = frequencyHz;
        startTick_ = now();
    }

    void toneOff() override {
        if (!sounding_) {
            return;
        }
        sounding_ = false;
        uint64_t ticks = std::min<uint64_t>(now() - startTick_, MAX_TONE_MS * PIT_HZ / 1000);
        uint64_t count = ticksToUnits(ticks, rate_);
        if (count == 0 || frequencyHz_ == 0) {
            return;
        }
        // Sample i lies in half period floor(2 * i * f / rate): high in the even ones.
        samples_.resize(size_t(count));
        for (uint64_t i = 0; i < count; ++i) {
            bool high = (2 * i * frequencyHz_ / rate_) % 2 == 0;
            samples_[size_t(i)] = high ? SPEAKER_AMPLITUDE : short(-SPEAKER_AMPLITUDE);
        }
        writer_->write(samples_.data(), samples_.size());
    }

  private:
    std::unique_ptr<SampleWriter> writer_;
    uint32_t rate_;
    std::vector<short> samples_;
    bool sounding_ = false;
    uint32_t frequencyHz_ = 0;
    uint64_t startTick_ = 0;
};

#ifdef KORVIN_HAVE_PULSE

// A playback stream that starts at once (a tone shorter than any buffer still sounds) and pauses
// in silence between tones. A tone that finds no room within a few milliseconds is dropped, and
// a failed stream is given up: the speaker is never worth a stall.
class PulseSpeakerWriter : public SampleWriter {
  public:
    explicit PulseSpeakerWriter(std::unique_ptr<PulseStream> stream) : stream_(std::move(stream)) {}
    void write(const short* samples, size_t count) override {
        if (stream_ &&
            !stream_->write(reinterpret_cast<const uint8_t*>(samples), count * sizeof(short),
                            MAX_WAIT_MICROS) &&
            !stream_->alive()) {
            stream_.reset();
        }
    }

  private:
    static constexpr uint64_t MAX_WAIT_MICROS = 5000;
    std::unique_ptr<PulseStream> stream_;
};

#endif

} // namespace

std::unique_ptr<SpeakerSink> makeToneSpeaker(std::unique_ptr<SampleWriter> writer, uint32_t rate) {
    return std::make_unique<ToneSpeaker>(std::move(writer), rate);
}

#ifdef KORVIN_HAVE_PULSE

std::unique_ptr<SpeakerSink> openLiveSpeaker(const std::string& device, std::string& error) {
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(sizeof(short)) * (SPEAKER_RATE / 5); // 200 ms
    attr.prebuf = uint32_t(sizeof(short));                      // start with the first sample
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    std::string why;
    auto stream = PulseStream::open(PA_STREAM_PLAYBACK, PA_SAMPLE_S16NE, SPEAKER_RATE, attr, device,
                                    "speaker", why);
    if (!stream) {
        error = "speaker: " + why;
        return nullptr;
    }
    return makeToneSpeaker(std::make_unique<PulseSpeakerWriter>(std::move(stream)), SPEAKER_RATE);
}

#else

std::unique_ptr<SpeakerSink> openLiveSpeaker(const std::string&, std::string& error) {
    error = "speaker: this build has no sound card support (PulseAudio)";
    return nullptr;
}

#endif

} // namespace pc
