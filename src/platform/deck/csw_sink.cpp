// CSW output: the line's pulses, one sample per T-state (3,500,000 Hz), so that any CSW reader
// gets each pulse to the nearest T-state. Written as a stream; the header's pulse count is kept
// up to date as the file grows, so a recording cut short still reads. A write that fails (a full
// disk) ends the recording: the file is cut back to its last complete write, whose pulse count
// the header holds, and the failure is kept for the tape command to report.
#include "platform/deck/files.h"
#include "platform/pc/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace pc {
namespace {

constexpr uint32_t CSW_RATE = SPECTRUM_T_STATES_HZ;
constexpr off_t PULSE_COUNT_OFFSET = 0x1d;
constexpr size_t FLUSH_BYTES = 65536;
constexpr off_t HEADER_BYTES = 0x34;

// 0, or the errno of the write that failed (a write that stores nothing is a full disk).
int writeAll(int fd, const uint8_t* data, size_t length, off_t at) {
    while (length > 0) {
        ssize_t n = ::pwrite(fd, data, length, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return ENOSPC;
        }
        data += n;
        length -= size_t(n);
        at += n;
    }
    return 0;
}

class CswTapeSink : public TapeSink {
  public:
    explicit CswTapeSink(int fd) : fd_(fd) {
        uint8_t header[HEADER_BYTES] = {};
        std::memcpy(header, "Compressed Square Wave\x1a", 23);
        header[0x17] = 2; // version 2.0
        header[0x18] = 0;
        for (int i = 0; i < 4; ++i) {
            header[0x19 + i] = uint8_t(CSW_RATE >> (8 * i));
        }
        // 0x1d: the pulse count, kept up to date as pulses are written.
        header[0x21] = 1; // RLE
        header[0x22] = 0; // the first level, written when the recording starts; no extension
        std::memcpy(header + 0x24, "korvin", 6);
        if ((failure_ = writeAll(fd_.get(), header, sizeof header, 0)) != 0) {
            (void)::ftruncate(fd_.get(), 0); // half a header is no recording
        }
    }
    int failure() const override { return failure_; }
    ~CswTapeSink() override { finish(lastTick_); }

    void setLevel(uint64_t tick, bool high) override {
        if (finished_) {
            return;
        }
        if (!started_) {
            // The recording starts with the first tape command, at the level it sets.
            started_ = true;
            origin_ = lastTick_ = flushedTick_ = tick;
            level_ = high;
            uint8_t polarity = high ? 1 : 0;
            keep(writeAll(fd_.get(), &polarity, 1, 0x22));
            return;
        }
        if (high == level_) {
            return;
        }
        tick = std::max(tick, lastTick_);
        lastTick_ = tick;
        level_ = high;
        uint64_t at = ticksToUnits(tick - origin_, CSW_RATE);
        if (at == pulseStart_) {
            // A change that undoes the last one at the same instant: the pulse before goes on.
            if (held_) {
                pulseStart_ = heldStart_;
                held_ = false;
            }
            return;
        }
        if (held_) {
            putPulse(pulseStart_ - heldStart_);
        }
        held_ = true;
        heldStart_ = pulseStart_;
        pulseStart_ = at;
        // Written at least every half second of tape, so little is lost if the program dies.
        if (used_ >= FLUSH_BYTES || tick - flushedTick_ >= PIT_HZ / 2) {
            flushedTick_ = tick;
            flush();
        }
    }

    // The pulse before the running one is complete once time has passed since the change that
    // ended it (no change at that same instant can undo it any more).
    void sync(uint64_t tick) override {
        if (finished_ || !started_) {
            return;
        }
        tick = std::max(tick, lastTick_);
        if (held_ && ticksToUnits(tick - origin_, CSW_RATE) > pulseStart_) {
            putPulse(pulseStart_ - heldStart_);
            held_ = false;
        }
        flushedTick_ = tick;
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
        if (held_) {
            putPulse(pulseStart_ - heldStart_);
        }
        uint64_t end = ticksToUnits(tick - origin_, CSW_RATE);
        if (end > pulseStart_) {
            putPulse(end - pulseStart_);
        }
        flush();
        fd_.close();
    }

  private:
    void putPulse(uint64_t length) {
        uint32_t samples = uint32_t(std::min<uint64_t>(length, UINT32_MAX));
        if (samples < 256) {
            out_[used_++] = uint8_t(samples);
        } else {
            // 0, then the length in four bytes, little-endian.
            uint8_t* bytes = out_.data() + used_;
            bytes[0] = 0;
            for (int i = 0; i < 4; ++i) {
                bytes[1 + i] = uint8_t(samples >> (8 * i));
            }
            used_ += 5;
        }
        ++pulses_;
    }

    void keep(int err) {
        if (failure_ == 0) {
            failure_ = err;
        }
    }

    void flush() {
        if (fd_.get() < 0 || used_ == 0 || failure_ != 0) {
            used_ = 0;
            return;
        }
        if (int err = writeAll(fd_.get(), out_.data(), used_, end_); err != 0) {
            // What this write got onto the disk may end inside a pulse: the file goes back to
            // the end of the last complete one, which the header's count already describes.
            keep(err);
            (void)::ftruncate(fd_.get(), end_);
            used_ = 0;
            return;
        }
        end_ += off_t(used_);
        used_ = 0;
        uint8_t count[4];
        for (int i = 0; i < 4; ++i) {
            count[i] = uint8_t(pulses_ >> (8 * i));
        }
        keep(writeAll(fd_.get(), count, 4, PULSE_COUNT_OFFSET));
    }

    UniqueFd fd_;
    int failure_ = 0;
    off_t end_ = HEADER_BYTES; // the file's length after its last complete write
    // Pulses not yet written: flushed once FLUSH_BYTES are held, after a change (which adds at
    // most 5) or at the end (at most 10).
    std::array<uint8_t, FLUSH_BYTES + 16> out_{};
    size_t used_ = 0;
    uint32_t pulses_ = 0;
    bool level_ = false;
    bool held_ = false;       // a complete pulse not yet written (it may still go on)
    uint64_t heldStart_ = 0;  // its start, in samples
    uint64_t pulseStart_ = 0; // start of the pulse now running
    bool started_ = false;
    uint64_t origin_ = 0; // tick of the recording's start
    uint64_t lastTick_ = 0;
    uint64_t flushedTick_ = 0;
    bool finished_ = false;
};

} // namespace

std::unique_ptr<TapeSink> openCswTapeSink(const std::string& path, std::string& error,
                                          int* hostError) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        int err = errno;
        if (hostError) {
            *hostError = err;
        }
        error = std::string("cannot create the file (") + std::strerror(err) + ")";
        return nullptr;
    }
    return std::make_unique<CswTapeSink>(fd);
}

} // namespace pc
