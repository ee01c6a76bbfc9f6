#include "platform/deck/source/live_source.h"

#include "platform/deck/signal/comparator.h"
#include "platform/deck/ticks.h"

#ifdef KORVIN_HAVE_PULSE
#include "platform/sound/tape_stream.h"
#endif

#include <algorithm>
#include <deque>
#include <vector>

namespace pc {
namespace {

constexpr size_t READ_FRAMES = 256; // about 6 ms at 44.1 kHz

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
    LiveTapeSource(std::unique_ptr<SampleCapture> capture, uint32_t rate,
                   std::unique_ptr<CaptureFile> keep)
        : capture_(std::move(capture)), keep_(std::move(keep)), rate_(rate),
          comparator_(makeComparator(rate)) {
        samples_.resize(READ_FRAMES);
    }
    bool isLive() const override { return true; }
    void listenToSamples(SampleListener* listener) override { listener_ = listener; }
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
            capture_->discard();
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
    uint64_t streamTick() const { return unitsToTicks(position_, rate_); }
    uint64_t toTape(uint64_t streamTick) const {
        int64_t t = int64_t(streamTick) + offset_;
        return t < 0 ? 0 : uint64_t(t);
    }
    // 1: samples came; 0: none in time; -1: the device has failed.
    int readSamples() {
        long count = capture_->read(samples_.data(), samples_.size(), STALL_MICROS);
        if (count <= 0) {
            return count < 0 ? -1 : 0;
        }
        if (keep_) {
            keep_->write(samples_.data(), size_t(count), rate_);
        }
        if (listener_) {
            listener_->samples(samples_.data(), size_t(count), rate_);
        }
        found_.clear();
        comparator_->feed(samples_.data(), size_t(count), position_, found_);
        for (double at : found_) {
            uint64_t tick = toTape(sampleToTick(at, rate_));
            edges_.push_back(edges_.empty() ? tick : std::max(tick, edges_.back()));
        }
        position_ += uint64_t(count);
        return 1;
    }

    std::unique_ptr<SampleCapture> capture_;
    std::unique_ptr<CaptureFile> keep_;
    uint32_t rate_;
    std::unique_ptr<EdgeComparator> comparator_;
    SampleListener* listener_ = nullptr;
    std::vector<float> samples_;
    std::vector<double> found_; // the comparator's edges of the last read, in samples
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

#ifdef KORVIN_HAVE_PULSE
class PulseCapture : public SampleCapture {
  public:
    explicit PulseCapture(std::unique_ptr<PulseStream> stream) : stream_(std::move(stream)) {}
    long read(float* samples, size_t count, uint64_t waitMicros) override {
        long bytes =
            stream_->read(reinterpret_cast<uint8_t*>(samples), count * sizeof(float), waitMicros);
        return bytes < 0 ? -1 : bytes / long(sizeof(float));
    }
    void discard() override { stream_->discard(); }

  private:
    std::unique_ptr<PulseStream> stream_;
};
#endif

} // namespace

std::unique_ptr<TapeSource> makeLiveTapeSource(std::unique_ptr<SampleCapture> capture,
                                               uint32_t rate, std::unique_ptr<CaptureFile> keep) {
    return std::make_unique<LiveTapeSource>(std::move(capture), rate, std::move(keep));
}

#ifdef KORVIN_HAVE_PULSE
std::unique_ptr<TapeSource> openLiveTapeSource(const std::string& device, std::string& error,
                                               std::unique_ptr<CaptureFile> keep) {
    auto stream = openTapeStream(PA_STREAM_RECORD, PA_SAMPLE_FLOAT32NE, device, error);
    if (!stream) {
        return nullptr;
    }
    return makeLiveTapeSource(std::make_unique<PulseCapture>(std::move(stream)), TAPE_STREAM_RATE,
                              std::move(keep));
}
#else
std::unique_ptr<TapeSource> openLiveTapeSource(const std::string&, std::string& error,
                                               std::unique_ptr<CaptureFile>) {
    error = "this build has no sound card support (PulseAudio)";
    return nullptr;
}
#endif

} // namespace pc
