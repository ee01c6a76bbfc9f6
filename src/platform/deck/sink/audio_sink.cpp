#include "platform/deck/sink/audio_sink.h"

#include "platform/deck/sink/recording.h"
#include "platform/deck/ticks.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace pc {
namespace {

// The band-limited step: a Blackman-windowed sinc, cut off at 90 % of the Nyquist frequency,
// integrated, tabulated at STEP_PHASES points per sample. Each change adds its step into the
// STEP_TAPS samples around it once (overlap-add), and its full size to the level after them.
constexpr int STEP_TAPS = 16;
constexpr int STEP_PHASES = 256;
constexpr double AMPLITUDE = 0.70710678; // -3 dBFS

class StepTable {
  public:
    StepTable() {
        constexpr double PI = 3.14159265358979323846;
        constexpr int POINTS = STEP_TAPS * STEP_PHASES;
        constexpr double CUTOFF = 0.9 * 0.5; // in cycles per sample
        std::vector<double> kernel(POINTS + 1);
        double total = 0.0;
        for (int i = 0; i <= POINTS; ++i) {
            double x = double(i) / STEP_PHASES - STEP_TAPS / 2.0; // samples from the change
            double sinc = x == 0.0 ? 2.0 * CUTOFF : std::sin(2.0 * PI * CUTOFF * x) / (PI * x);
            double w = double(i) / POINTS;
            double window = 0.42 - 0.5 * std::cos(2.0 * PI * w) + 0.08 * std::cos(4.0 * PI * w);
            kernel[size_t(i)] = sinc * window;
            total += kernel[size_t(i)];
        }
        std::vector<float> step(POINTS + STEP_PHASES + 1, 1.0f); // past the end: the full step
        double sum = 0.0;
        for (int i = 0; i <= POINTS; ++i) {
            sum += kernel[size_t(i)];
            step[size_t(i)] = float(sum / total);
        }
        for (size_t phase = 0; phase <= STEP_PHASES; ++phase) {
            for (size_t tap = 0; tap < STEP_TAPS; ++tap) {
                byPhase_[phase * STEP_TAPS + tap] = step[tap * STEP_PHASES + phase];
            }
        }
    }
    // Adds delta times the band-limited step at the STEP_TAPS samples first, first + 1, ... where
    // x0 = first - change lies in (-STEP_TAPS / 2, -STEP_TAPS / 2 + 1]: every tap shares the
    // phase, so one interpolation factor serves them all.
    void addStep(float* out, double x0, float delta) const {
        double position = (x0 + STEP_TAPS / 2.0) * STEP_PHASES; // in (0, STEP_PHASES]
        size_t phase = std::min(size_t(position), size_t(STEP_PHASES - 1));
        float f = float(position - double(phase));
        const float* lower = &byPhase_[phase * STEP_TAPS];
        const float* upper = lower + STEP_TAPS;
        for (int tap = 0; tap < STEP_TAPS; ++tap) {
            out[tap] += delta * (lower[tap] + (upper[tap] - lower[tap]) * f);
        }
    }

  private:
    // The step at phase p of tap t (x = t + p / STEP_PHASES - STEP_TAPS / 2), tap by tap for each
    // phase so that the taps of one change are read in a row; phase STEP_PHASES closes the
    // interpolation of the last one.
    std::array<float, (STEP_PHASES + 1) * STEP_TAPS> byPhase_{};
};

const StepTable& stepTable() {
    static const StepTable table;
    return table;
}

// A libsndfile writer on a file of our own, through libsndfile's virtual I/O, so that the errno
// of a write that fails is known. libsndfile rewrites the header after every write; after a
// failure nothing more is written and the file is cut back to what that header describes.
class SndFileWriter : public SampleWriter {
  public:
    explicit SndFileWriter(UniqueFd fd) : fd_(std::move(fd)) {}
    ~SndFileWriter() override { close(); }
    SndFileWriter(const SndFileWriter&) = delete;
    SndFileWriter& operator=(const SndFileWriter&) = delete;

    bool open(SF_INFO& info) {
        static SF_VIRTUAL_IO io = {&SndFileWriter::length, &SndFileWriter::seek,
                                   &SndFileWriter::read, &SndFileWriter::writeBytes,
                                   &SndFileWriter::tell};
        file_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
        if (file_) {
            // The header follows every write, so the file is readable whenever the program stops.
            sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
        }
        return file_ != nullptr;
    }
    void write(const short* samples, size_t count) override {
        if (failure_ != 0) {
            return;
        }
        const sf_count_t before = length(this);
        sf_write_short(file_, samples, sf_count_t(count));
        if (failure_ != 0 && before >= 0) {
            // The header still describes the file as it was before this write: cut it back
            // there, so that no part of a chunk hangs past the data the header gives.
            (void)::ftruncate(fd_.get(), off_t(before));
        }
    }
    int failure() const override { return failure_; }
    // libsndfile's last header goes out here; a failure of that counts too.
    void close() override {
        if (file_) {
            sf_close(file_);
            file_ = nullptr;
        }
    }

  private:
    static SndFileWriter& self(void* user) { return *static_cast<SndFileWriter*>(user); }
    static sf_count_t length(void* user) {
        struct stat st {};
        return ::fstat(self(user).fd_.get(), &st) == 0 ? sf_count_t(st.st_size) : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        return sf_count_t(::lseek(self(user).fd_.get(), off_t(offset), whence));
    }
    static sf_count_t read(void* buffer, sf_count_t count, void* user) {
        ssize_t n = ::read(self(user).fd_.get(), buffer, size_t(count));
        return n < 0 ? 0 : sf_count_t(n);
    }
    static sf_count_t tell(void* user) {
        return sf_count_t(::lseek(self(user).fd_.get(), 0, SEEK_CUR));
    }
    static sf_count_t writeBytes(const void* buffer, sf_count_t count, void* user) {
        SndFileWriter& writer = self(user);
        const char* data = static_cast<const char*>(buffer);
        sf_count_t done = 0;
        while (done < count && writer.failure_ == 0) {
            ssize_t n = ::write(writer.fd_.get(), data + done, size_t(count - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                writer.failure_ = n < 0 ? errno : ENOSPC;
                break;
            }
            done += n;
        }
        return done;
    }

    UniqueFd fd_;
    SNDFILE* file_ = nullptr;
    int failure_ = 0;
};

} // namespace

class AudioTapeSink : public RecordingSink {
  public:
    AudioTapeSink(std::unique_ptr<SampleWriter> writer, uint32_t rate, bool live)
        : live_(live), chunk_(live ? LIVE_CHUNK : CHUNK), file_(std::move(writer)), rate_(rate) {
        out_.resize(CHUNK);
    }
    ~AudioTapeSink() override { finish(lastTick()); }
    bool isLive() const override { return live_; }
    bool starved() override { return live_ && file_ && file_->starved(); }
    int failure() const override { return file_ ? file_->failure() : failure_; }

    // A sound card plays as the clock goes: everything up to half a step before now is final
    // (a later change cannot reach further back), and is sent at once.
    void advance(uint64_t tick) override {
        if (live_) {
            sync(tick);
        }
    }

  protected:
    // The recording starts at the level the first tape command sets.
    void started(uint64_t) override { base_ = float(level() ? AMPLITUDE : -AMPLITUDE); }
    void changed(uint64_t tick, uint64_t) override {
        double position = tickToSample(tick - origin(), rate_);
        // Everything more than half a step before this change is final.
        emitBefore(position - STEP_TAPS / 2.0);
        addChange(position, float((level() ? 2.0 : -2.0) * AMPLITUDE));
    }
    void synced(uint64_t tick) override {
        emitBefore(tickToSample(tick - origin(), rate_) - STEP_TAPS / 2.0);
        flush();
    }
    void ended(uint64_t tick) override {
        emitBefore(tickToSample(tick - origin(), rate_));
        flush();
        if (file_) {
            file_->close();
            failure_ = file_->failure();
        }
        file_.reset();
    }

  private:
    static constexpr size_t CHUNK = 16384;
    static constexpr size_t LIVE_CHUNK = 512; // about 12 ms: a sound card's queue is short
    static constexpr uint64_t MAX_LIVE_STEADY_SECONDS = 2;
    // Samples ahead of the next one that a change can reach: its step spans STEP_TAPS samples
    // from at most STEP_TAPS / 2 + 1 after the next.
    static constexpr size_t RING = 64;

    // A change at `position` (in samples): its band-limited step goes into the samples within
    // half a step of it (all still to come), and its full size joins the level after them.
    void addChange(double position, float delta) {
        // The taps run from the first sample less than half a step before the change; near the
        // recording's start some fall before sample 0 and are left out.
        const int64_t first = floorToInt(position - STEP_TAPS / 2.0) + 1;
        float taps[STEP_TAPS] = {};
        table_.addStep(taps, double(first) - position, delta);
        if (first >= int64_t(next_)) [[likely]] {
            // All still to come: into the ring in at most two runs.
            const size_t slot = size_t(first) % RING;
            const size_t run = std::min<size_t>(STEP_TAPS, RING - slot);
            for (size_t tap = 0; tap < run; ++tap) {
                window_[slot + tap] += taps[tap];
            }
            for (size_t tap = run; tap < STEP_TAPS; ++tap) {
                window_[tap - run] += taps[tap];
            }
        } else {
            for (int64_t tap = 0; tap < STEP_TAPS; ++tap) {
                const int64_t sample = first + tap;
                if (sample >= int64_t(next_)) {
                    window_[size_t(sample) % RING] += taps[tap];
                }
            }
        }
        const uint64_t after = uint64_t(std::max<int64_t>(first + STEP_TAPS, int64_t(next_)));
        carry_[after % RING] += delta;
        pendingUntil_ = std::max(pendingUntil_, after + 1);
    }

    // Writes every sample whose index is below `limit`.
    void emitBefore(double limit) {
        while (double(next_) < limit) {
            if (next_ >= pendingUntil_) {
                // A steady level: write it in runs.
                uint64_t end = ceilToUnsigned(limit);
                if (live_ && end - next_ > MAX_LIVE_STEADY_SECONDS * rate_) {
                    // A sound card plays in real time: a long wait for a key (which stops the
                    // virtual clock, not the card) would otherwise come out as a long stall.
                    next_ = end - MAX_LIVE_STEADY_SECONDS * rate_;
                }
                short steady = toShort(base_);
                while (next_ < end) {
                    size_t room = std::min<uint64_t>(chunk_ - used_, end - next_);
                    std::fill_n(out_.data() + used_, room, steady);
                    used_ += room;
                    next_ += room;
                    if (used_ == chunk_) {
                        flush();
                    }
                }
                break;
            }
            // The level of the steps that have passed, then those still rising around here.
            uint64_t end = std::min<uint64_t>(
                {ceilToUnsigned(limit), pendingUntil_, next_ + (chunk_ - used_)});
            short* out = out_.data() + used_;
            float base = base_;
            // In runs that do not wrap around the ring.
            for (uint64_t sample = next_; sample < end;) {
                const size_t slot = size_t(sample % RING);
                const size_t run = size_t(std::min<uint64_t>(end - sample, RING - slot));
                float* carry = carry_.data() + slot;
                float* window = window_.data() + slot;
                for (size_t i = 0; i < run; ++i) {
                    base += carry[i];
                    carry[i] = 0.0f;
                    out[i] = toShort(base + window[i]);
                    window[i] = 0.0f;
                }
                out += run;
                sample += run;
            }
            base_ = base;
            used_ += size_t(end - next_);
            next_ = end;
            if (used_ == chunk_) {
                flush();
            }
        }
    }

    // std::floor and std::ceil without the library call (the build targets no SSE4.1).
    static int64_t floorToInt(double x) {
        const int64_t t = int64_t(x);
        return double(t) > x ? t - 1 : t;
    }
    static uint64_t ceilToUnsigned(double x) { // x > 0
        const uint64_t t = uint64_t(x);
        return double(t) < x ? t + 1 : t;
    }

    static short toShort(float value) {
        float scaled = std::clamp(value * 32767.0f, -32768.0f, 32767.0f);
        return short(scaled + std::copysign(0.5f, scaled)); // to the nearest, truncated
    }

    void flush() {
        if (used_ != 0 && file_) {
            file_->write(out_.data(), used_);
        }
        used_ = 0;
    }

    const bool live_;
    const size_t chunk_; // samples written at a time
    std::unique_ptr<SampleWriter> file_;
    int failure_ = 0; // kept when the writer has gone
    uint32_t rate_;
    const StepTable& table_ = stepTable();
    std::array<float, RING> window_{}; // the steps of changes near the next samples
    std::array<float, RING> carry_{};  // full step sizes, joining base_ at their sample
    uint64_t pendingUntil_ = 0;        // from this sample on, no step is under way
    std::vector<short> out_;           // CHUNK samples, the first used_ of them to be written
    size_t used_ = 0;
    uint64_t next_ = 0;              // index of the next sample to write
    float base_ = float(-AMPLITUDE); // the level of the steps that have passed
};

std::unique_ptr<TapeSink> makeRenderingSink(std::unique_ptr<SampleWriter> writer, uint32_t rate,
                                            bool live) {
    return std::make_unique<AudioTapeSink>(std::move(writer), rate, live);
}

std::unique_ptr<TapeSink> openAudioTapeSink(const std::string& path, int sndFormat, uint32_t rate,
                                            std::string& error, int* hostError) {
    if (rate < 8000 || rate > 192000) {
        error = "the sample rate must be 8000-192000 Hz";
        return nullptr;
    }
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = 1;
    info.format = sndFormat | SF_FORMAT_PCM_16;
    if (!sf_format_check(&info)) {
        error = "libsndfile cannot write 16-bit audio in this format";
        return nullptr;
    }
    UniqueFd fd = createRecordingFile(path, error, hostError);
    if (fd.get() < 0) {
        return nullptr;
    }
    auto writer = std::make_unique<SndFileWriter>(std::move(fd));
    if (!writer->open(info)) {
        int err = writer->failure();
        if (hostError) {
            *hostError = err;
        }
        error = std::string("cannot create the file (") +
                (err != 0 ? std::strerror(err) : sf_strerror(nullptr)) + ")";
        return nullptr;
    }
    return makeRenderingSink(std::move(writer), rate, false);
}

} // namespace pc
