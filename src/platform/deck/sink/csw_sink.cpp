// CSW output: the line's pulses, one sample per T-state (3,500,000 Hz), so that any CSW reader
// gets each pulse to the nearest T-state. Written as a stream; the header's pulse count is kept
// up to date as the file grows, so a recording cut short still reads. A write that fails (a full
// disk) ends the recording: the file is cut back to its last complete write, whose pulse count
// the header holds, and the failure is kept for the tape command to report.
#include "platform/deck/sink/csw_sink.h"

#include "platform/deck/sink/recording.h"
#include "platform/deck/ticks.h"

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

class CswTapeSink : public RecordingSink {
  public:
    explicit CswTapeSink(UniqueFd fd) : fd_(std::move(fd)) {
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
        if ((failure_ = writeAllAt(fd_.get(), header, sizeof header, 0)) != 0) {
            (void)::ftruncate(fd_.get(), 0); // half a header is no recording
        }
    }
    int failure() const override { return failure_; }
    ~CswTapeSink() override { finish(lastTick()); }

  protected:
    void started(uint64_t tick) override {
        flushedTick_ = tick;
        uint8_t polarity = level() ? 1 : 0;
        keep(writeAllAt(fd_.get(), &polarity, 1, 0x22));
    }

    void changed(uint64_t tick, uint64_t) override {
        uint64_t at = ticksToUnits(tick - origin(), CSW_RATE);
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
    void synced(uint64_t tick) override {
        if (held_ && ticksToUnits(tick - origin(), CSW_RATE) > pulseStart_) {
            putPulse(pulseStart_ - heldStart_);
            held_ = false;
        }
        flushedTick_ = tick;
        flush();
    }

    void ended(uint64_t tick) override {
        if (held_) {
            putPulse(pulseStart_ - heldStart_);
        }
        uint64_t end = ticksToUnits(tick - origin(), CSW_RATE);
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
        if (int err = writeAllAt(fd_.get(), out_.data(), used_, end_); err != 0) {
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
        keep(writeAllAt(fd_.get(), count, 4, PULSE_COUNT_OFFSET));
    }

    UniqueFd fd_;
    int failure_ = 0;
    off_t end_ = HEADER_BYTES; // the file's length after its last complete write
    // Pulses not yet written: flushed once FLUSH_BYTES are held, after a change (which adds at
    // most 5) or at the end (at most 10).
    std::array<uint8_t, FLUSH_BYTES + 16> out_{};
    size_t used_ = 0;
    uint32_t pulses_ = 0;
    bool held_ = false;       // a complete pulse not yet written (it may still go on)
    uint64_t heldStart_ = 0;  // its start, in samples
    uint64_t pulseStart_ = 0; // start of the pulse now running
    uint64_t flushedTick_ = 0;
};

} // namespace

std::unique_ptr<TapeSink> openCswTapeSink(const std::string& path, std::string& error,
                                          int* hostError) {
    UniqueFd fd = createRecordingFile(path, error, hostError);
    if (fd.get() < 0) {
        return nullptr;
    }
    return std::make_unique<CswTapeSink>(std::move(fd));
}

} // namespace pc
