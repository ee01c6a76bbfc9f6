// One PulseAudio stream (record or playback) on the library's threaded main loop, for the live
// tape deck and the speaker. The program's thread only ever waits on it for a bounded time, so a
// device that stalls (suspended, a hung server) or fails cannot hold the program up.
// Platform-internal; only built with PulseAudio.
#pragma once

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace pc {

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
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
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

    // A mono stream of this format and rate; name is what the server's mixer shows.
    static std::unique_ptr<PulseStream> open(pa_stream_direction_t direction,
                                             pa_sample_format_t format, uint32_t rate,
                                             const pa_buffer_attr& attr, const std::string& device,
                                             const char* name, std::string& error) {
        pa_sample_spec spec{};
        spec.format = format;
        spec.rate = rate;
        spec.channels = 1;
        auto s = std::make_unique<PulseStream>();
        bool connected = false; // the server answered: what fails after is the stream
        auto fail = [&](int code) {
            if (code == PA_ERR_TIMEOUT) {
                error = "the sound server did not answer within " +
                        std::to_string(OPEN_TIMEOUT_MS / 1000) + " seconds";
            } else if (connected && code == PA_ERR_NOENTITY) {
                error = "no such sound device" + (device.empty() ? "" : " '" + device + "'") +
                        " (pactl list short " +
                        (direction == PA_STREAM_RECORD ? "sources" : "sinks") + " lists them)";
            } else if (connected) {
                error =
                    std::string("the sound server refused the stream (") + pa_strerror(code) + ")";
            } else {
                error = std::string("no sound server to use (") + pa_strerror(code) + ")";
            }
            return nullptr;
        };
        // Waits for the server's next answer, for OPEN_TIMEOUT_MS in all: a hung server must not
        // hold the program up. Called, and returns, holding the loop's lock.
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(OPEN_TIMEOUT_MS);
        auto pause = [&] {
            pa_threaded_mainloop_unlock(s->loop_);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pa_threaded_mainloop_lock(s->loop_);
            return std::chrono::steady_clock::now() < deadline;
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
            if (!pause()) {
                code = PA_ERR_TIMEOUT;
                break;
            }
        }
        connected = code == 0;
        if (code == 0) {
            s->stream_ = pa_stream_new(s->context_, name, &spec, nullptr);
            if (!s->stream_) {
                code = pa_context_errno(s->context_);
            }
        }
        if (code == 0) {
            pa_stream_set_state_callback(s->stream_, signalStream, s->loop_);
            pa_stream_set_started_callback(s->stream_, noteStarted, s.get());
            const char* dev = device.empty() ? nullptr : device.c_str();
            auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
            int r =
                direction == PA_STREAM_RECORD
                    ? pa_stream_connect_record(s->stream_, dev, &attr, flags)
                    : pa_stream_connect_playback(s->stream_, dev, &attr, flags, nullptr, nullptr);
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
            if (!pause()) {
                code = PA_ERR_TIMEOUT;
                break;
            }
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
                    std::memcpy(out + copied, static_cast<const uint8_t*>(data) + peekOffset_,
                                take);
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

    // Playback fed on request: from now on the stream's own thread calls fill for every stretch of
    // 16-bit samples the server asks for, holding the stream's lock (see locked).
    void feed(std::function<void(short* out, size_t count)> fill) {
        Lock lock(loop_);
        fill_ = std::move(fill);
        pa_stream_set_write_callback(stream_, onWritable, this);
        if (good()) {
            size_t room = pa_stream_writable_size(stream_);
            if (room != size_t(-1) && room > 0) {
                onWritable(stream_, room, this); // what was asked for before the callback was set
            }
        }
    }

    // Runs change holding the lock that feed's fill runs under.
    void locked(const std::function<void()>& change) {
        Lock lock(loop_);
        change();
    }

    // Playback: true while less than half of the target length is written and not yet played,
    // as the server last told.
    bool runningLow() {
        Lock lock(loop_);
        if (!good()) {
            return false;
        }
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
        size_t room = pa_stream_writable_size(stream_);
        return attr && room != size_t(-1) && room > attr->tlength / 2;
    }

    // Playback: true once the device has begun to play the stream.
    bool started() {
        Lock lock(loop_);
        return started_;
    }

    // False once the server or the device has failed the stream.
    bool alive() {
        Lock lock(loop_);
        return good();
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
    static constexpr int OPEN_TIMEOUT_MS = 5000;

    class Lock {
      public:
        explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) {
            pa_threaded_mainloop_lock(loop_);
        }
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
    static void noteStarted(pa_stream*, void* self) {
        static_cast<PulseStream*>(self)->started_ = true;
    }
    static void onWritable(pa_stream* stream, size_t bytes, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        while (bytes >= sizeof(short) && me->fill_) {
            void* buffer = nullptr;
            size_t length = bytes;
            if (pa_stream_begin_write(stream, &buffer, &length) < 0 || !buffer) {
                return;
            }
            length -= length % sizeof(short);
            if (length == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            me->fill_(static_cast<short*>(buffer), length / sizeof(short));
            if (pa_stream_write(stream, buffer, length, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                return;
            }
            bytes -= std::min(bytes, length);
        }
    }
    bool good() const {
        return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
               pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    size_t peekOffset_ = 0; // bytes of the current fragment already read
    std::function<void(short*, size_t)> fill_;
    bool started_ = false; // set on the stream's thread, under the lock
};

} // namespace pc
