// The speaker's tones to the sound card.
#include "platform/sound/speaker_live.h"

#include "platform/pc/clock.h"

#ifdef KORVIN_HAVE_PULSE
#include "platform/sound/pulse_stream.h"
#endif

#include <algorithm>
#include <chrono>

namespace pc {

uint64_t ToneTimeline::position(uint64_t nowMicros) {
    if (!anchored_) {
        anchored_ = true;
        anchorMicros_ = nowMicros;
    }
    uint64_t since = nowMicros > anchorMicros_ ? nowMicros - anchorMicros_ : 0;
    uint64_t here = rendered_ + leadSamples_ + since * rate_ / 1000000;
    // Moments close together keep their spacing on the host clock: a render that came late
    // between them (a loaded machine wakes the device's thread late) or one that ran while a tone
    // sounded would otherwise move the later one, onto the tone before it or away from it. A
    // moment goes where the first of its run of moments went plus the time since (never before
    // what is rendered, and no more than MAX_LEAD_MICROS past the render mapping, so that a run
    // of moments never drifts far from what the device plays).
    if (chained_ && nowMicros >= lastMicros_ && nowMicros - lastMicros_ < CHAIN_GAP_MICROS &&
        nowMicros >= chainMicros_) {
        uint64_t kept = chainPosition_ + (nowMicros - chainMicros_) * rate_ / 1000000;
        if (kept <= here + rate_ * MAX_LEAD_MICROS / 1000000) {
            lastMicros_ = nowMicros;
            return std::max(kept, rendered_);
        }
    }
    chained_ = true;
    chainMicros_ = lastMicros_ = nowMicros;
    chainPosition_ = here;
    return here;
}

void ToneTimeline::toneOn(uint32_t frequencyHz, uint64_t nowMicros) {
    uint64_t here = position(nowMicros);
    if (count_ > 0 && at(count_ - 1).end == OPEN) {
        toneOff(0, nowMicros); // a tone still sounding ends where the next begins
    }
    uint64_t start = std::max({here, rendered_, lastEnd_});
    // A full timeline, or one a second ahead of what the device has taken (a stalled device),
    // drops the tone: late tones are worse than none.
    dropping_ = count_ == MAX_TONES || start > rendered_ + rate_;
    if (dropping_) {
        return;
    }
    at(count_++) = Placed{frequencyHz, start, OPEN};
}

void ToneTimeline::toneOff(uint64_t soundedSamples, uint64_t nowMicros) {
    uint64_t here = position(nowMicros);
    if (dropping_) {
        dropping_ = false;
        return;
    }
    if (count_ == 0 || at(count_ - 1).end != OPEN) {
        return;
    }
    Placed& tone = at(count_ - 1);
    tone.end = std::min(std::max(here, tone.start + soundedSamples), tone.start + rate_);
    lastEnd_ = tone.end;
}

void ToneTimeline::render(short* out, size_t count, uint64_t nowMicros) {
    for (size_t i = 0; i < count; ++i) {
        uint64_t sample = rendered_ + i;
        while (count_ > 0 && at(0).end != OPEN && at(0).end <= sample) {
            first_ = (first_ + 1) % MAX_TONES;
            --count_;
        }
        short level = 0;
        if (count_ > 0) {
            const Placed& tone = at(0);
            uint64_t phase = sample - tone.start;
            if (sample >= tone.start && phase < rate_ && tone.frequencyHz != 0) {
                // Sample n lies in half period floor(2 * n * f / rate): high in the even ones.
                bool high = (2 * phase * tone.frequencyHz / rate_) % 2 == 0;
                level = high ? short(AMPLITUDE) : short(-short(AMPLITUDE));
            }
        }
        out[i] = level;
    }
    rendered_ += count;
    anchored_ = true;
    anchorMicros_ = nowMicros;
}

TimelineSpeaker::TimelineSpeaker(ToneTimeline& timeline, std::function<uint64_t()> micros,
                                 Change change)
    : timeline_(timeline), micros_(std::move(micros)), change_(std::move(change)) {}

void TimelineSpeaker::toneOn(uint32_t frequencyHz) {
    sounding_ = true;
    startTick_ = now();
    change_([&] { timeline_.toneOn(frequencyHz, micros_()); });
}

void TimelineSpeaker::toneOff() {
    if (!sounding_) {
        return;
    }
    sounding_ = false;
    uint64_t sounded = ticksToUnits(now() - startTick_, timeline_.rate());
    change_([&] { timeline_.toneOff(sounded, micros_()); });
}

#ifdef KORVIN_HAVE_PULSE

namespace {

constexpr uint32_t SPEAKER_RATE = 44100;
constexpr uint32_t BUFFER_MS = 40; // how far the stream runs ahead of what is heard
// Tones go this far past the render mapping: no render is longer than the buffer, so one that
// comes while a click sounds does not reach it, and the click keeps its own length (a click is
// heard at most 80 ms after its key).
constexpr uint32_t LEAD_MS = BUFFER_MS;

uint64_t hostMicros() {
    using namespace std::chrono;
    return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// The timeline, its stream, and the sink in front of them. The stream goes first when this is
// destroyed, so its thread never renders into a timeline that has gone.
class LiveSpeaker : public SpeakerSink {
  public:
    explicit LiveSpeaker(std::unique_ptr<PulseStream> stream)
        : timeline_(SPEAKER_RATE, LEAD_MS * 1000),
          sink_(timeline_, hostMicros,
                [this](const std::function<void()>& change) { stream_->locked(change); }),
          stream_(std::move(stream)) {
        stream_->feed(
            [this](short* out, size_t count) { timeline_.render(out, count, hostMicros()); });
    }
    void toneOn(uint32_t frequencyHz) override { sink_.toneOn(frequencyHz); }
    void toneOff() override { sink_.toneOff(); }

  private:
    ToneTimeline timeline_;
    TimelineSpeaker sink_;
    std::unique_ptr<PulseStream> stream_;
};

} // namespace

std::unique_ptr<SpeakerSink> openLiveSpeaker(const std::string& device, std::string& error) {
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(sizeof(short)) * (SPEAKER_RATE * BUFFER_MS / 1000);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    std::string why;
    auto stream = PulseStream::open(PA_STREAM_PLAYBACK, PA_SAMPLE_S16NE, SPEAKER_RATE, attr, device,
                                    "speaker", why);
    if (!stream) {
        error = "speaker: " + why;
        return nullptr;
    }
    return std::make_unique<LiveSpeaker>(std::move(stream));
}

#else

std::unique_ptr<SpeakerSink> openLiveSpeaker(const std::string&, std::string& error) {
    error = "speaker: this build has no sound card support (PulseAudio)";
    return nullptr;
}

#endif

} // namespace pc
