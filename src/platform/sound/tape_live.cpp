// Live tape input and output through the sound card (PulseAudio): the recorder's line out into
// the comparator, the rendered square wave out to its line in. Both hold the clock to real time.
// A device that stalls or fails never holds the program (the waits on it are bounded): the input
// then stands (a block being read fails as a bad one) and the output is given up.
#include "platform/deck/comparator.h"
#include "platform/deck/files.h"

#ifdef KORVIN_HAVE_PULSE
#include "platform/sound/pulse_stream.h"
#endif

#include <deque>
#include <vector>

namespace pc {

#ifdef KORVIN_HAVE_PULSE
namespace {

constexpr uint32_t LIVE_RATE = 44100;
constexpr size_t READ_FRAMES = 256; // about 6 ms

std::unique_ptr<PulseStream> openStream(pa_stream_direction_t direction, pa_sample_format_t format,
                                        const std::string& device, std::string& error) {
    // Capture in fragments of 10 ms. Playback keeps a quarter of a second queued: the program
    // follows the host's clock, the card its own, and the queue takes up their difference over a
    // long tape.
    uint32_t bytes = uint32_t(pa_sample_size_of_format(format)) * (LIVE_RATE / 20); // 50 ms
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = bytes * 5;
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = bytes / 5;
    const char* name = direction == PA_STREAM_RECORD ? "tape input" : "tape output";
    return PulseStream::open(direction, format, LIVE_RATE, attr, device, name, error);
}

// The tape position stands while the motor is off, the sound card's stream does not: when the
// real time between two queries runs well ahead of the tape time, the input is taken up afresh.
constexpr uint64_t RESYNC_MICROS = 100000;
// A capture that brings nothing for this long is a stalled device: the level stands for as long
// again, and the input is taken up afresh once samples come again. Servers deliver in blocks of
// their own choosing, some over 20 ms (the 10 ms asked for is only a request): this leaves room
// for several.
constexpr uint64_t STALL_MICROS = 200000;
// How far ahead of the tape time the input is read.
constexpr uint64_t LOOK_AHEAD_TICKS = PIT_HZ / 40; // 25 ms

class LiveTapeSource : public TapeSource {
  public:
    explicit LiveTapeSource(std::unique_ptr<PulseStream> stream)
        : stream_(std::move(stream)), comparator_(LIVE_RATE) {
        samples_.resize(READ_FRAMES);
    }
    bool isLive() const override { return true; }
    // A device that has failed (the server gone) gives nothing more.
    bool endedAt(uint64_t) override { return failed_; }

    TapeSpan spanAt(uint64_t tapeTick) override {
        if (failed_) {
            return TapeSpan{level_, UINT64_MAX};
        }
        uint64_t real = realMicros();
        // The first read starts from the live signal too, not from what the card captured since
        // the program started.
        if (!started_ || stalled_ ||
            real - lastRealMicros_ >
                (tapeTick - lastTapeTick_) * 1000000 / PIT_HZ + RESYNC_MICROS) {
            stream_->discard();
            offset_ = int64_t(tapeTick) - int64_t(streamTick());
            edges_.clear();
            stalled_ = false;
        }
        started_ = true;
        lastRealMicros_ = real;
        lastTapeTick_ = tapeTick;
        // Samples up to the asked time and a little beyond (the read waits for the sound card):
        // under heavy hiss the comparator gives an edge up to 20 ms after its samples.
        while (toTape(streamTick()) <= tapeTick + LOOK_AHEAD_TICKS) {
            int got = readSamples();
            if (got < 0) {
                // The level stands from here on: a block being read times out as a bad one.
                failed_ = true;
                edges_.clear();
                return TapeSpan{level_, UINT64_MAX};
            }
            if (got == 0) {
                stalled_ = true;
                edges_.clear();
                return TapeSpan{level_, tapeTick + STALL_MICROS * PIT_HZ / 1000000};
            }
        }
        while (!edges_.empty() && edges_.front() <= tapeTick) {
            level_ = !level_;
            edges_.pop_front();
        }
        // Without an edge queued the level is certain up to the look-ahead's start.
        uint64_t until = edges_.empty() ? toTape(streamTick()) - LOOK_AHEAD_TICKS : edges_.front();
        return TapeSpan{level_, std::max(until, tapeTick + 1)};
    }

  private:
    uint64_t streamTick() const { return unitsToTicks(position_, LIVE_RATE); }
    uint64_t toTape(uint64_t streamTick) const {
        int64_t t = int64_t(streamTick) + offset_;
        return t < 0 ? 0 : uint64_t(t);
    }
    // 1: samples came; 0: none in time; -1: the stream has failed.
    int readSamples() {
        long bytes = stream_->read(reinterpret_cast<uint8_t*>(samples_.data()),
                                   samples_.size() * sizeof(float), STALL_MICROS);
        if (bytes <= 0) {
            return bytes < 0 ? -1 : 0;
        }
        size_t count = size_t(bytes) / sizeof(float);
        comparator_.feed(samples_.data(), count, position_, [this](double at) {
            uint64_t whole = uint64_t(at);
            uint64_t tick = toTape(unitsToTicks(whole, LIVE_RATE) +
                                   uint64_t((at - double(whole)) * PIT_HZ / LIVE_RATE));
            edges_.push_back(edges_.empty() ? tick : std::max(tick, edges_.back()));
        });
        position_ += count;
        return 1;
    }

    std::unique_ptr<PulseStream> stream_;
    Comparator comparator_;
    std::vector<float> samples_;
    std::deque<uint64_t> edges_;
    uint64_t position_ = 0; // samples read since the stream opened
    int64_t offset_ = 0;    // tape tick minus stream tick
    bool level_ = false;
    bool started_ = false;
    bool stalled_ = false;
    bool failed_ = false;
    uint64_t lastRealMicros_ = 0;
    uint64_t lastTapeTick_ = 0;
};

// A write that fails, or finds no room for half a second (the server gone, the device
// suspended), gives the stream up: the program goes on as with no output.
class PulseWriter : public SampleWriter {
  public:
    explicit PulseWriter(std::unique_ptr<PulseStream> stream) : stream_(std::move(stream)) {}
    ~PulseWriter() override {
        if (stream_) {
            stream_->drain(1000000);
        }
    }
    bool starved() override { return stream_ && stream_->runningLow(); }
    void write(const short* samples, size_t count) override {
        // A device that stops taking samples is given up after half a second, so the block
        // fails and the program goes on. Before it has begun to play it is given longer: a
        // device waking from suspend, or a server's first block, can take a second or two.
        uint64_t waitMicros = stream_ && stream_->started() ? 500000 : 5000000;
        if (stream_ && !stream_->write(reinterpret_cast<const uint8_t*>(samples),
                                       count * sizeof(short), waitMicros)) {
            stream_.reset();
        }
    }

  private:
    std::unique_ptr<PulseStream> stream_;
};

} // namespace

std::unique_ptr<TapeSource> openLiveTapeSource(const std::string& device, std::string& error) {
    auto stream = openStream(PA_STREAM_RECORD, PA_SAMPLE_FLOAT32NE, device, error);
    if (!stream) {
        return nullptr;
    }
    return std::make_unique<LiveTapeSource>(std::move(stream));
}

std::unique_ptr<TapeSink> openLiveTapeSink(const std::string& device, std::string& error) {
    auto stream = openStream(PA_STREAM_PLAYBACK, PA_SAMPLE_S16NE, device, error);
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
