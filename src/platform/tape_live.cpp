// Live tape input and output through the sound card (PulseAudio): the recorder's line out into
// the comparator, the rendered square wave out to its line in. Both hold the clock to real time.
#include "platform/tape_comparator.h"
#include "platform/tape_files.h"

#ifdef KORVIN_HAVE_PULSE
#include <pulse/error.h>
#include <pulse/simple.h>
#endif

#include <deque>
#include <vector>

namespace pc {

#ifdef KORVIN_HAVE_PULSE
namespace {

constexpr uint32_t LIVE_RATE = 44100;
constexpr size_t READ_FRAMES = 256; // about 6 ms

struct PulseFree {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using PulsePtr = std::unique_ptr<pa_simple, PulseFree>;

PulsePtr openPulse(pa_stream_direction_t direction, pa_sample_format_t format,
                   const std::string& device, std::string& error) {
    pa_sample_spec spec{};
    spec.format = format;
    spec.rate = LIVE_RATE;
    spec.channels = 1;
    pa_buffer_attr attr{};
    // Capture in fragments of 10 ms. Playback keeps a quarter of a second queued: the program
    // follows the host's clock, the card its own, and the queue takes up their difference over a
    // long tape.
    uint32_t bytes = uint32_t(pa_frame_size(&spec)) * (LIVE_RATE / 20); // 50 ms
    attr.maxlength = uint32_t(-1);
    attr.tlength = bytes * 5;
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = bytes / 5;
    int code = 0;
    PulsePtr stream(pa_simple_new(nullptr, "korvin", direction,
                                  device.empty() ? nullptr : device.c_str(),
                                  direction == PA_STREAM_RECORD ? "tape input" : "tape output",
                                  &spec, nullptr, &attr, &code));
    if (!stream) {
        error = std::string("no sound server to use (") + pa_strerror(code) + ")";
    }
    return stream;
}

// The tape position stands while the motor is off, the sound card's stream does not: when the
// real time between two queries runs well ahead of the tape time, the input is taken up afresh.
constexpr uint64_t RESYNC_MICROS = 100000;

class LiveTapeSource : public TapeSource {
  public:
    explicit LiveTapeSource(PulsePtr stream) : stream_(std::move(stream)), comparator_(LIVE_RATE) {
        samples_.resize(READ_FRAMES);
    }
    bool isLive() const override { return true; }
    // A device that has failed (the server gone, the card unplugged) gives nothing more.
    bool endedAt(uint64_t) override { return failed_; }

    TapeSpan spanAt(uint64_t tapeTick) override {
        if (failed_) {
            return TapeSpan{level_, UINT64_MAX};
        }
        uint64_t real = realMicros();
        // The first read starts from the live signal too, not from what the card captured since
        // the program started.
        if (!started_ || real - lastRealMicros_ >
                             (tapeTick - lastTapeTick_) * 1000000 / PIT_HZ + RESYNC_MICROS) {
            int code = 0;
            pa_simple_flush(stream_.get(), &code);
            offset_ = int64_t(tapeTick) - int64_t(streamTick());
            edges_.clear();
        }
        started_ = true;
        lastRealMicros_ = real;
        lastTapeTick_ = tapeTick;
        // Samples up to the asked time (the read waits for the sound card).
        while (toTape(streamTick()) <= tapeTick) {
            if (!readSamples()) {
                // The level stands from here on: a block being read times out as a bad one.
                failed_ = true;
                edges_.clear();
                return TapeSpan{level_, UINT64_MAX};
            }
        }
        while (!edges_.empty() && edges_.front() <= tapeTick) {
            level_ = !level_;
            edges_.pop_front();
        }
        uint64_t until = edges_.empty() ? toTape(streamTick()) : edges_.front();
        return TapeSpan{level_, std::max(until, tapeTick + 1)};
    }

  private:
    uint64_t streamTick() const { return unitsToTicks(position_, LIVE_RATE); }
    uint64_t toTape(uint64_t streamTick) const {
        int64_t t = int64_t(streamTick) + offset_;
        return t < 0 ? 0 : uint64_t(t);
    }
    bool readSamples() {
        int code = 0;
        if (pa_simple_read(stream_.get(), samples_.data(), samples_.size() * sizeof(float), &code) <
            0) {
            return false;
        }
        comparator_.feed(samples_.data(), samples_.size(), position_, [this](double at) {
            uint64_t whole = uint64_t(at);
            uint64_t tick = toTape(unitsToTicks(whole, LIVE_RATE) +
                                   uint64_t((at - double(whole)) * PIT_HZ / LIVE_RATE));
            edges_.push_back(edges_.empty() ? tick : std::max(tick, edges_.back()));
        });
        position_ += samples_.size();
        return true;
    }

    PulsePtr stream_;
    Comparator comparator_;
    std::vector<float> samples_;
    std::deque<uint64_t> edges_;
    uint64_t position_ = 0; // samples read since the stream opened
    int64_t offset_ = 0;    // tape tick minus stream tick
    bool level_ = false;
    bool started_ = false;
    bool failed_ = false;
    uint64_t lastRealMicros_ = 0;
    uint64_t lastTapeTick_ = 0;
};

// A failed write (the server gone, the card unplugged) gives the stream up: the program goes on
// as with no output.
class PulseWriter : public SampleWriter {
  public:
    explicit PulseWriter(PulsePtr stream) : stream_(std::move(stream)) {}
    ~PulseWriter() override {
        if (stream_) {
            int code = 0;
            pa_simple_drain(stream_.get(), &code);
        }
    }
    void write(const short* samples, size_t count) override {
        int code = 0;
        if (stream_ && pa_simple_write(stream_.get(), samples, count * sizeof(short), &code) < 0) {
            stream_.reset();
        }
    }

  private:
    PulsePtr stream_;
};

} // namespace

std::unique_ptr<TapeSource> openLiveTapeSource(const std::string& device, std::string& error) {
    PulsePtr stream = openPulse(PA_STREAM_RECORD, PA_SAMPLE_FLOAT32NE, device, error);
    if (!stream) {
        return nullptr;
    }
    return std::make_unique<LiveTapeSource>(std::move(stream));
}

std::unique_ptr<TapeSink> openLiveTapeSink(const std::string& device, std::string& error) {
    PulsePtr stream = openPulse(PA_STREAM_PLAYBACK, PA_SAMPLE_S16NE, device, error);
    if (!stream) {
        return nullptr;
    }
    return makeRenderingSink(std::make_unique<PulseWriter>(std::move(stream)), LIVE_RATE, true);
}

#else

std::unique_ptr<TapeSource> openLiveTapeSource(const std::string&, std::string& error) {
    error = "this build has no sound card support (PulseAudio)";
    return nullptr;
}

std::unique_ptr<TapeSink> openLiveTapeSink(const std::string&, std::string& error) {
    error = "this build has no sound card support (PulseAudio)";
    return nullptr;
}

#endif

} // namespace pc
