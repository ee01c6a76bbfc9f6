// The PC speaker on the host's sound card (PulseAudio). The speaker has a playback stream of its
// own that plays all the time, silence included: a stream that only plays now and then starts late
// or not at all on some servers, and a click is shorter than any device buffer. The tones are laid
// on a timeline in the stream's samples, each where its moment on the host clock falls, and the
// stream's thread renders the timeline as square waves when the server asks for samples.
#pragma once

#include "platform/pc/pit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pc {

// Device "" is the server's default playback device. On failure returns nullptr and sets error to
// a one-line reason.
std::unique_ptr<SpeakerSink> openLiveSpeaker(const std::string& device, std::string& error);

// The tones placed in a stream of rate samples a second. Times are host microseconds from one
// monotonic clock, passed in by both sides.
//
// The samples up to rendered() are written. A moment t after the latest render maps to
// rendered() + (t - that render's time) samples: the render that follows it covers about as many
// samples as time has passed, so whatever happened in between is known by then and lands in it, in
// its order and with its spacing (leadMicros later, when given). Moments less than a second apart
// keep their spacing on the host clock though a render between them came late (up to a tenth of a
// second of lateness). A tone is never placed before rendered() nor over the tone before it. Its
// length is the longer of its real length on the host clock and the length it sounded for in
// virtual time (a run without real-time delays still clicks), and at most a second. A tone that
// would land more than a second past rendered() (the device has stopped taking samples) or that
// finds MAX_TONES waiting is dropped.
class ToneTimeline {
  public:
    static constexpr uint32_t AMPLITUDE = 8192; // -12 dBFS: a beep, not a blast
    static constexpr size_t MAX_TONES = 64;     // tones waiting beyond that are dropped

    // leadMicros: how far past the render mapping each moment goes. A render that runs while a
    // tone sounds plays it to the render's end; one no longer than the lead never reaches a tone
    // that began after it, so the tone's end is known before it is rendered.
    explicit ToneTimeline(uint32_t rate, uint64_t leadMicros = 0)
        : rate_(rate), leadSamples_(leadMicros * rate / 1000000) {}

    // The program's side.
    void toneOn(uint32_t frequencyHz, uint64_t nowMicros);
    void toneOff(uint64_t soundedSamples, uint64_t nowMicros);

    // The device's side: the next count samples, rendered at nowMicros.
    void render(short* out, size_t count, uint64_t nowMicros);

    uint64_t rendered() const { return rendered_; }
    size_t waiting() const { return count_; } // tones not yet fully rendered
    uint32_t rate() const { return rate_; }

  private:
    static constexpr uint64_t OPEN = UINT64_MAX;
    struct Placed {
        uint32_t frequencyHz = 0;
        uint64_t start = 0;
        uint64_t end = OPEN; // OPEN while the tone sounds
    };
    uint64_t position(uint64_t nowMicros);
    Placed& at(size_t i) { return tones_[(first_ + i) % MAX_TONES]; }

    uint32_t rate_;
    uint64_t leadSamples_;
    Placed tones_[MAX_TONES]{};
    size_t first_ = 0;
    size_t count_ = 0;
    bool dropping_ = false; // the sounding tone found the timeline full
    uint64_t rendered_ = 0;
    uint64_t lastEnd_ = 0;      // where the latest closed tone ends
    bool anchored_ = false;     // a render or a first tone has fixed the mapping
    uint64_t anchorMicros_ = 0; // the time that maps to rendered_
    // The run of moments less than CHAIN_GAP_MICROS apart: its first moment and where it went.
    static constexpr uint64_t CHAIN_GAP_MICROS = 1000000;
    static constexpr uint64_t MAX_LEAD_MICROS = 100000;
    bool chained_ = false;
    uint64_t chainMicros_ = 0;
    uint64_t chainPosition_ = 0;
    uint64_t lastMicros_ = 0;
};

// The speaker sink in front of a timeline: tone lengths in virtual time from the machine's clock,
// moments from micros. change runs each change of the timeline (where the device's thread takes
// its lock).
class TimelineSpeaker : public SpeakerSink {
  public:
    using Change = std::function<void(const std::function<void()>&)>;
    TimelineSpeaker(ToneTimeline& timeline, std::function<uint64_t()> micros, Change change);
    void toneOn(uint32_t frequencyHz) override;
    void toneOff() override;

  private:
    ToneTimeline& timeline_;
    std::function<uint64_t()> micros_;
    Change change_;
    bool sounding_ = false;
    uint64_t startTick_ = 0;
};

} // namespace pc
