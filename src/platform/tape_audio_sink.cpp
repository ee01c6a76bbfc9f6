// Audio file output: the square wave rendered with band-limited steps, so that every level change
// sits at its exact time between two samples, streamed to a file through libsndfile.
#include "platform/tape_files.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <vector>

namespace pc {
namespace {

// The band-limited step: a Blackman-windowed sinc, cut off at 90 % of the Nyquist frequency,
// integrated. STEP_TAPS samples around a change carry its residue (the band-limited step minus
// the ideal one), tabulated at STEP_PHASES points per sample.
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
        double sum = 0.0;
        for (int i = 0; i <= POINTS; ++i) {
            sum += kernel[size_t(i)];
            step_[size_t(i)] = float(sum / total);
        }
    }
    // The residue at x samples after a change, |x| < STEP_TAPS / 2. The step itself is smooth,
    // so it is the step that is interpolated, and the ideal jump taken off afterwards.
    float at(double x) const {
        double position = (x + STEP_TAPS / 2.0) * STEP_PHASES;
        if (position <= 0.0 || position >= double(STEP_TAPS * STEP_PHASES)) {
            return 0.0f;
        }
        size_t i = size_t(position);
        float f = float(position - double(i));
        return step_[i] + (step_[i + 1] - step_[i]) * f - (x >= 0.0 ? 1.0f : 0.0f);
    }

  private:
    std::array<float, STEP_TAPS * STEP_PHASES + 1> step_{};
};

const StepTable& stepTable() {
    static const StepTable table;
    return table;
}

struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

class SndFileWriter : public SampleWriter {
  public:
    explicit SndFileWriter(SNDFILE* file) : file_(file) {}
    void write(const short* samples, size_t count) override {
        sf_write_short(file_.get(), samples, sf_count_t(count));
    }

  private:
    std::unique_ptr<SNDFILE, SndFileCloser> file_;
};

} // namespace

class AudioTapeSink : public TapeSink {
  public:
    AudioTapeSink(std::unique_ptr<SampleWriter> writer, uint32_t rate)
        : file_(std::move(writer)), rate_(rate) {
        out_.reserve(CHUNK);
    }
    ~AudioTapeSink() override { finish(lastTick_); }
    bool isLive() const override { return live_; }
    bool live_ = false;

    void setLevel(uint64_t tick, bool high) override {
        if (finished_) {
            return;
        }
        if (!started_) {
            // The recording starts with the first tape command, at the level it sets.
            started_ = true;
            origin_ = lastTick_ = tick;
            level_ = high;
            base_ = float(high ? AMPLITUDE : -AMPLITUDE);
            return;
        }
        if (high == level_) {
            return;
        }
        tick = std::max(tick, lastTick_);
        lastTick_ = tick;
        double position = sampleOf(tick - origin_);
        // Everything more than half a step before this change is final.
        emitBefore(position - STEP_TAPS / 2.0);
        float delta = float((high ? 2.0 : -2.0) * AMPLITUDE);
        changes_.push_back(Change{position, delta});
        level_ = high;
    }

    // A sound card plays as the clock goes: everything up to half a step before now is final
    // (a later change cannot reach further back), and is sent at once.
    void advance(uint64_t tick) override {
        if (!live_ || finished_ || !started_) {
            return;
        }
        tick = std::max(tick, lastTick_);
        emitBefore(sampleOf(tick - origin_) - STEP_TAPS / 2.0);
        flush();
    }

    void finish(uint64_t tick) override {
        if (finished_) {
            return;
        }
        finished_ = true;
        if (!started_) {
            origin_ = tick;
        }
        tick = std::max(tick, lastTick_);
        emitBefore(sampleOf(tick - origin_));
        flush();
        file_.reset();
    }

  private:
    struct Change {
        double position; // in samples
        float delta;
    };
    static constexpr size_t CHUNK = 16384;
    static constexpr size_t LIVE_CHUNK = 512; // about 12 ms: a sound card's buffer is small
    static constexpr uint64_t MAX_LIVE_STEADY_SECONDS = 2;

    double sampleOf(uint64_t tick) const {
        // Exact whole samples plus the fraction: no drift however long the recording.
        uint64_t whole = tick / PIT_HZ * rate_ + (tick % PIT_HZ) * rate_ / PIT_HZ;
        uint64_t rest = (tick % PIT_HZ) * rate_ % PIT_HZ;
        return double(whole) + double(rest) / double(PIT_HZ);
    }

    // Writes every sample whose index is below `limit`.
    void emitBefore(double limit) {
        const StepTable& table = stepTable();
        while (double(next_) < limit) {
            // The ideal level at this sample, then the residues of the changes around it.
            while (!passed_.empty() && passed_.front().position < double(next_) - STEP_TAPS / 2.0) {
                passed_.pop_front();
            }
            while (!changes_.empty() && changes_.front().position <= double(next_)) {
                base_ += changes_.front().delta;
                passed_.push_back(changes_.front());
                changes_.pop_front();
            }
            float value = base_;
            for (const Change& c : passed_) {
                value += c.delta * table.at(double(next_) - c.position);
            }
            for (const Change& c : changes_) {
                if (c.position - double(next_) >= STEP_TAPS / 2.0) {
                    break;
                }
                value += c.delta * table.at(double(next_) - c.position);
            }
            if (changes_.empty() && passed_.empty()) {
                // A steady level: write it in runs.
                uint64_t end = uint64_t(std::ceil(limit));
                if (live_ && end - next_ > MAX_LIVE_STEADY_SECONDS * rate_) {
                    // A sound card plays in real time: a long wait for a key (which stops the
                    // virtual clock, not the card) would otherwise come out as a long stall.
                    next_ = end - MAX_LIVE_STEADY_SECONDS * rate_;
                }
                short steady = toShort(base_);
                while (next_ < end) {
                    out_.push_back(steady);
                    ++next_;
                    if (out_.size() >= (live_ ? LIVE_CHUNK : CHUNK)) {
                        flush();
                    }
                }
                break;
            }
            out_.push_back(toShort(value));
            ++next_;
            if (out_.size() >= (live_ ? LIVE_CHUNK : CHUNK)) {
                flush();
            }
        }
    }

    static short toShort(float value) {
        float scaled = std::nearbyint(value * 32767.0f);
        return short(std::clamp(scaled, -32768.0f, 32767.0f));
    }

    void flush() {
        if (!out_.empty() && file_) {
            file_->write(out_.data(), out_.size());
        }
        out_.clear();
    }

    std::unique_ptr<SampleWriter> file_;
    uint32_t rate_;
    std::deque<Change> changes_; // not yet reached by the next sample
    std::deque<Change> passed_;  // reached, still within half a step
    std::vector<short> out_;
    uint64_t next_ = 0; // index of the next sample to write
    float base_ = float(-AMPLITUDE);
    bool level_ = false;
    bool started_ = false;
    uint64_t origin_ = 0; // tick of the recording's first sample
    uint64_t lastTick_ = 0;
    bool finished_ = false;
};

std::unique_ptr<TapeSink> makeRenderingSink(std::unique_ptr<SampleWriter> writer, uint32_t rate,
                                            bool live) {
    auto sink = std::make_unique<AudioTapeSink>(std::move(writer), rate);
    sink->live_ = live;
    return sink;
}

std::unique_ptr<TapeSink> openAudioTapeSink(const std::string& path, int sndFormat, uint32_t rate,
                                            std::string& error) {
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
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = std::string("cannot create the file (") + sf_strerror(nullptr) + ")";
        return nullptr;
    }
    // The header follows every write, so the file is readable whenever the program stops.
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return makeRenderingSink(std::make_unique<SndFileWriter>(file), rate, false);
}

} // namespace pc
