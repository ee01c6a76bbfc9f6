// Live tape input and output through the sound card (PulseAudio): the recorder's line out into
// the comparator, the rendered square wave out to its line in. Both hold the clock to real time.
//
// The streams run on PulseAudio's own thread; the program's thread only ever waits on them for a
// bounded time, so a device that stalls (suspended, unplugged, a hung server) or fails can never
// hold the program: the input then stands (a block being read fails as a bad one) and the output
// is given up.
#include "platform/tape_comparator.h"
#include "platform/tape_files.h"

#ifdef KORVIN_HAVE_PULSE
#include <pulse/pulseaudio.h>
#endif

#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

namespace pc {

#ifdef KORVIN_HAVE_PULSE
namespace {

constexpr uint32_t LIVE_RATE = 44100;
constexpr size_t READ_FRAMES = 256; // about 6 ms

// One PulseAudio stream with its context and threaded main loop.
class PulseStream {
  public:
    PulseStream() = default;
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;
    ~PulseStream() {
        if (!loop_) {
            return;
        }
        pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    static std::unique_ptr<PulseStream> open(pa_stream_direction_t direction,
                                             pa_sample_format_t format, const std::string& device,
                                             std::string& error) {
        pa_sample_spec spec{};
        spec.format = format;
        spec.rate = LIVE_RATE;
        spec.channels = 1;
        pa_buffer_attr attr{};
        // Capture in fragments of 10 ms. Playback keeps a quarter of a second queued: the
        // program follows the host's clock, the card its own, and the queue takes up their
        // difference over a long tape.
        uint32_t bytes = uint32_t(pa_frame_size(&spec)) * (LIVE_RATE / 20); // 50 ms
        attr.maxlength = uint32_t(-1);
        attr.tlength = bytes * 5;
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = bytes / 5;

        auto s = std::make_unique<PulseStream>();
        auto fail = [&](int code) {
            error = std::string("no sound server to use (") + pa_strerror(code) + ")";
            return nullptr;
        };
        if (!(s->loop_ = pa_threaded_mainloop_new())) {
            return fail(PA_ERR_INTERNAL);
        }
        s->context_ = pa_context_new(pa_threaded_mainloop_get_api(s->loop_), "korvin");
        if (!s->context_) {
            return fail(PA_ERR_INTERNAL);
        }
        pa_context_set_state_callback(s->context_, signalContext, s->loop_);
        if (pa_context_connect(s->context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
            return fail(pa_context_errno(s->context_));
        }
        pa_threaded_mainloop_lock(s->loop_);
        if (pa_threaded_mainloop_start(s->loop_) < 0) {
            pa_threaded_mainloop_unlock(s->loop_);
            return fail(PA_ERR_INTERNAL);
        }
        int code = 0;
        for (;;) {
            pa_context_state_t state = pa_context_get_state(s->context_);
            if (state == PA_CONTEXT_READY) {
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) {
                code = pa_context_errno(s->context_);
                break;
            }
            pa_threaded_mainloop_wait(s->loop_);
        }
        if (code == 0) {
            const char* name = direction == PA_STREAM_RECORD ? "tape input" : "tape output";
            s->stream_ = pa_stream_new(s->context_, name, &spec, nullptr);
            if (!s->stream_) {
                code = pa_context_errno(s->context_);
            }
        }
        if (code == 0) {
            pa_stream_set_state_callback(s->stream_, signalStream, s->loop_);
            const char* dev = device.empty() ? nullptr : device.c_str();
            auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
            int r = direction == PA_STREAM_RECORD
                        ? pa_stream_connect_record(s->stream_, dev, &attr, flags)
                        : pa_stream_connect_playback(s->stream_, dev, &attr, flags, nullptr,
                                                     nullptr);
            if (r < 0) {
                code = pa_context_errno(s->context_);
            }
        }
        while (code == 0) {
            pa_stream_state_t state = pa_stream_get_state(s->stream_);
            if (state == PA_STREAM_READY) {
                break;
            }
            if (!PA_STREAM_IS_GOOD(state)) {
                code = pa_context_errno(s->context_);
                break;
            }
            pa_threaded_mainloop_wait(s->loop_);
        }
        pa_threaded_mainloop_unlock(s->loop_);
        if (code != 0) {
            return fail(code);
        }
        return s;
    }

    // Record: up to `bytes` bytes of captured audio into out, waiting at most waitMicros for the
    // first. Returns the count (0 when none came in time), or -1 once the stream has failed.
    long read(uint8_t* out, size_t bytes, uint64_t waitMicros) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(waitMicros);
        for (;;) {
            Lock lock(loop_);
            if (!good()) {
                return -1;
            }
            size_t copied = 0;
            while (copied < bytes) {
                const void* data = nullptr;
                size_t length = 0;
                if (pa_stream_peek(stream_, &data, &length) < 0) {
                    return -1;
                }
                if (length == 0) {
                    break;
                }
                size_t take = std::min(length - peekOffset_, bytes - copied);
                if (data) {
                    std::memcpy(out + copied, static_cast<const uint8_t*>(data) + peekOffset_, take);
                } else {
                    std::memset(out + copied, 0, take); // a hole: silence keeps the time
                }
                copied += take;
                peekOffset_ += take;
                if (peekOffset_ == length) {
                    pa_stream_drop(stream_);
                    peekOffset_ = 0;
                }
            }
            if (copied > 0) {
                return long(copied);
            }
            lock.release();
            if (std::chrono::steady_clock::now() >= deadline) {
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Record: drops what has been captured so far.
    void discard() {
        Lock lock(loop_);
        const void* data = nullptr;
        size_t length = 0;
        while (good() && pa_stream_peek(stream_, &data, &length) == 0 && length > 0) {
            pa_stream_drop(stream_);
        }
        peekOffset_ = 0;
    }

    // Playback: all of data, waiting at most waitMicros in all for room. False when the stream
    // has failed or stayed full.
    bool write(const uint8_t* data, size_t bytes, uint64_t waitMicros) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(waitMicros);
        while (bytes > 0) {
            {
                Lock lock(loop_);
                if (!good()) {
                    return false;
                }
                size_t room = pa_stream_writable_size(stream_);
                if (room == size_t(-1)) {
                    return false;
                }
                size_t take = std::min(room, bytes);
                if (take > 0) {
                    if (pa_stream_write(stream_, data, take, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                        return false;
                    }
                    data += take;
                    bytes -= take;
                    continue;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Playback: waits at most waitMicros for what is queued to be played.
    void drain(uint64_t waitMicros) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(waitMicros);
        pa_operation* op = nullptr;
        {
            Lock lock(loop_);
            if (!good() || !(op = pa_stream_drain(stream_, nullptr, nullptr))) {
                return;
            }
        }
        for (;;) {
            {
                Lock lock(loop_);
                if (!good() || pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                    std::chrono::steady_clock::now() >= deadline) {
                    pa_operation_cancel(op);
                    pa_operation_unref(op);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

  private:
    class Lock {
      public:
        explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { release(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        void release() {
            if (loop_) {
                pa_threaded_mainloop_unlock(loop_);
                loop_ = nullptr;
            }
        }

      private:
        pa_threaded_mainloop* loop_;
    };

    static void signalContext(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void signalStream(pa_stream*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    bool good() const {
        return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
               pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    size_t peekOffset_ = 0; // bytes of the current fragment already read
};

// The tape position stands while the motor is off, the sound card's stream does not: when the
// real time between two queries runs well ahead of the tape time, the input is taken up afresh.
constexpr uint64_t RESYNC_MICROS = 100000;
// A capture that brings nothing for this long is a stalled device: the level stands for as long
// again, and the input is taken up afresh once samples come again.
constexpr uint64_t STALL_MICROS = 20000;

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
        // Samples up to the asked time (the read waits for the sound card).
        while (toTape(streamTick()) <= tapeTick) {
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
        uint64_t until = edges_.empty() ? toTape(streamTick()) : edges_.front();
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
    void write(const short* samples, size_t count) override {
        if (stream_ &&
            !stream_->write(reinterpret_cast<const uint8_t*>(samples), count * sizeof(short),
                            500000)) {
            stream_.reset();
        }
    }

  private:
    std::unique_ptr<PulseStream> stream_;
};

} // namespace

std::unique_ptr<TapeSource> openLiveTapeSource(const std::string& device, std::string& error) {
    auto stream = PulseStream::open(PA_STREAM_RECORD, PA_SAMPLE_FLOAT32NE, device, error);
    if (!stream) {
        return nullptr;
    }
    return std::make_unique<LiveTapeSource>(std::move(stream));
}

std::unique_ptr<TapeSink> openLiveTapeSink(const std::string& device, std::string& error) {
    auto stream = PulseStream::open(PA_STREAM_PLAYBACK, PA_SAMPLE_S16NE, device, error);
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
