// Tape image output (TZX, TAP): the sink sees only the line's level changes and finds in them the
// blocks of the tape writer, whose pulses it knows exactly: a pilot tone, one sync pulse, whole
// bytes of bit periods, and a silence after the last bit. libspectrum writes the image.
//
// The level changes are cut into stretches at every silence long enough to end a block for the
// reader. A stretch that is one of the writer's blocks becomes a data block: a standard-speed
// block (TZX ID 0x10) at normal speed, or a turbo-speed block (ID 0x11) holding the pulse lengths
// the writer really produced at double speed. In a TZX anything else is kept as its exact pulses
// (pulse sequences, ID 0x13, with pauses for the long silences); a TAP holds the blocks' bytes
// only and the rest is left out. Either way the note at exit says what was not a block.
//
// The image is written again after every stretch that ends, and at the end, so the file is
// complete when the program ends, also after a signal.
#include "platform/deck/sink/image_sink.h"

#include "platform/deck/image/libspectrum.h"
#include "platform/deck/image/tzx_blocks.h"
#include "platform/deck/signal/block_framer.h"
#include "platform/deck/sink/recording.h"
#include "platform/deck/sink/writer_halves.h"
#include "platform/deck/ticks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace pc {
namespace {

// A silence of BLOCK_GAP_TICKS ends a block for the reader; runs inside a stretch are shorter,
// so each fits a TZX pulse (16 bits of T-states).

// Lengths the image formats can hold.
constexpr uint32_t MAX_PAUSE_MS = TZX_MAX_PAUSE_MS;
constexpr uint32_t MAX_TZX_PULSE_T = TZX_MAX_PULSE_T;
constexpr size_t MAX_PILOT_PULSES = TZX_MAX_PILOT_PULSES;
constexpr size_t MAX_STANDARD_BLOCK_BYTES = TZX_MAX_STANDARD_BYTES;
constexpr size_t MAX_TURBO_BLOCK_BYTES = TZX_MAX_TURBO_BYTES;

uint32_t ticksToTStates(uint64_t ticks) {
    uint64_t t = ticksToUnits(ticks, SPECTRUM_T_STATES_HZ);
    return uint32_t(std::min<uint64_t>(t, UINT32_MAX));
}

// The mean of `count` runs that add up to `total` ticks, in T-states.
uint32_t meanTStates(uint64_t total, uint64_t count) {
    if (count == 0) {
        return 0;
    }
    return uint32_t((total * SPECTRUM_T_STATES_HZ + count * PIT_HZ / 2) / (count * PIT_HZ));
}

// A silence in whole milliseconds for a pause field: to the nearest, never 0 (which would stop
// the tape), at most what the field holds.
uint32_t pauseMs(uint64_t ticks) {
    uint64_t ms = ticksToUnits(ticks, 1000);
    return uint32_t(std::clamp<uint64_t>(ms, 1, MAX_PAUSE_MS));
}

// One of the writer's blocks, as the sink found it.
struct FoundBlock {
    bool turbo = false;
    std::vector<uint8_t> bytes;
    // Turbo timing in T-states: pilot half, the pilot's half-periods (the first one, which
    // continues the line's level, included), the two sync halves, the bits' halves.
    uint32_t pilotT = 0;
    size_t pilotPulses = 0;
    uint32_t sync1T = 0, sync2T = 0, zeroT = 0, oneT = 0;
    uint64_t firstPilotHalfTicks = 0; // the part of the silence before that belongs to the pilot
};

// A stretch of level changes: the runs between them and the silence after the last.
struct Stretch {
    uint64_t startTick = 0;     // its first change, in ticks from the recording's start
    std::vector<uint16_t> runs; // ticks, each below BLOCK_GAP_TICKS
    uint64_t silenceTicks = 0;
    bool isBlock = false;
    FoundBlock block;
};

// The writer's block in a stretch, if it is one: the stretch framed, from its first half to its
// last, and every half within the writer's window for what it is.
bool findBlock(const std::vector<uint16_t>& runs, FoundBlock& found) {
    if (runs.empty()) {
        return false;
    }
    const bool turbo = isWriterHalf(runs[0], TURBO_HALVES.pilot);
    if (!turbo && !isWriterHalf(runs[0], NORMAL_HALVES.pilot)) {
        return false;
    }
    FramedBlock framed;
    if (!frameBlock(runs.data(), runs.size(), 1, framed) || framed.pilotStart != 0 ||
        !framed.synced || framed.syncAt != framed.pilotHalves || framed.bytes.empty() ||
        framed.end != runs.size()) {
        return false;
    }
    const WriterHalves& h = turbo ? TURBO_HALVES : NORMAL_HALVES;
    const size_t k = framed.pilotHalves;
    if (k + 1 > MAX_PILOT_PULSES || framed.bytes.size() > MAX_TURBO_BLOCK_BYTES ||
        !isWriterHalf(runs[k], h.sync) || !isWriterHalf(runs[k + 1], h.sync)) {
        return false;
    }
    for (size_t i = 0; i < k; ++i) {
        if (!isWriterHalf(runs[i], h.pilot)) {
            return false;
        }
    }
    size_t at = k + 2;
    for (uint8_t byte : framed.bytes) {
        for (int bit = 7; bit >= 0; --bit, at += 2) {
            const uint16_t value = (byte >> bit) & 1 ? h.one : h.zero;
            if (!isWriterHalf(runs[at], value) || !isWriterHalf(runs[at + 1], value)) {
                return false;
            }
        }
    }
    found = FoundBlock{};
    found.turbo = turbo;
    found.bytes = std::move(framed.bytes);
    const uint64_t pilotTotal = framed.pilotTicks;
    const uint64_t zeroTotal = framed.zeroTicks, zeroCount = framed.zeroHalves;
    const uint64_t oneTotal = framed.oneTicks, oneCount = framed.oneHalves;
    found.pilotT = meanTStates(pilotTotal, k);
    found.pilotPulses = k + 1;
    found.firstPilotHalfTicks = (pilotTotal + k / 2) / k;
    found.sync1T = ticksToTStates(runs[k]);
    found.sync2T = ticksToTStates(runs[k + 1]);
    // A block without one of the two bits gets the other's overhead on the missing value.
    const uint32_t overheadZero = zeroCount ? uint32_t(zeroTotal / zeroCount) - h.zero : 0;
    const uint32_t overheadOne = oneCount ? uint32_t(oneTotal / oneCount) - h.one : 0;
    found.zeroT =
        zeroCount ? meanTStates(zeroTotal, zeroCount) : ticksToTStates(h.zero + overheadOne);
    found.oneT = oneCount ? meanTStates(oneTotal, oneCount) : ticksToTStates(h.one + overheadZero);
    return true;
}

void appendDataBlock(libspectrum_tape* tape, const FoundBlock& b, uint32_t pause, bool tap) {
    const bool standard = tap || (!b.turbo && b.bytes.size() <= MAX_STANDARD_BLOCK_BYTES);
    if (standard) {
        appendStandardBlock(tape, b.bytes, pause);
        return;
    }
    TurboTiming timing;
    timing.pilotT = b.pilotT;
    timing.pilotPulses = b.pilotPulses;
    timing.sync1T = b.sync1T;
    timing.sync2T = b.sync2T;
    timing.zeroT = b.zeroT;
    timing.oneT = b.oneT;
    appendTurboBlock(tape, b.bytes, timing, pause);
}

// Level changes that are not a block, as pulses: each starts with a change and lasts to the next
// one; the silence after the last is the last pulse, or a pause when it is longer than a pulse
// can be.
void appendStretchPulses(libspectrum_tape* tape, const Stretch& s, uint64_t silenceTicks) {
    std::vector<uint32_t> pulses;
    pulses.reserve(s.runs.size() + 1);
    // Converted as running totals from the recording's start, so that every change keeps its
    // time to the T-state however many pulses come before it.
    uint64_t ticks = s.startTick;
    uint64_t tStates = ticksToUnits(ticks, SPECTRUM_T_STATES_HZ);
    for (uint16_t run : s.runs) {
        ticks += run;
        uint64_t total = ticksToUnits(ticks, SPECTRUM_T_STATES_HZ);
        pulses.push_back(uint32_t(std::max<uint64_t>(total - tStates, 1)));
        tStates = total;
    }
    const uint32_t silenceT = uint32_t(std::min<uint64_t>(
        ticksToUnits(ticks + silenceTicks, SPECTRUM_T_STATES_HZ) - tStates, UINT32_MAX));
    if (silenceT <= MAX_TZX_PULSE_T) {
        pulses.push_back(std::max<uint32_t>(silenceT, 1));
        appendPulses(tape, pulses);
    } else {
        appendPulses(tape, pulses);
        appendPause(tape, pauseMs(silenceTicks));
    }
}

class ImageTapeSink : public RecordingSink {
  public:
    ImageTapeSink(UniqueFd fd, std::string path, bool tap)
        : fd_(std::move(fd)), path_(std::move(path)), tap_(tap) {
        initLibspectrum();
        writeImage(); // an empty image until the first stretch ends
    }
    ~ImageTapeSink() override { finish(lastTick()); }

    std::string note() const override {
        std::string text;
        auto line = [&](const std::string& what) {
            text += (text.empty() ? "" : "\n") + ("tape output " + path_ + ": ") + what;
        };
        auto count = [](uint64_t n, const char* one, const char* many) {
            return std::to_string(n) + (n == 1 ? one : many);
        };
        if (failed_) {
            line("cannot be written in full" +
                 (writeError_.empty() ? std::string() : " (" + writeError_ + ")"));
        }
        if (unrecognisedPulses_ != 0) {
            line(count(unrecognisedPulses_, " pulse that was", " pulses that were") +
                 " not part of a block " +
                 (tap_ ? "left out (a TAP file holds blocks only)" : "kept as exact pulses"));
        }
        if (badCheckBytes_ != 0) {
            line(count(badCheckBytes_, " block has", " blocks have") +
                 " a wrong check byte (cut short by Esc?), kept as written");
        }
        if (tooLongForTap_ != 0) {
            line(count(tooLongForTap_, " block", " blocks") +
                 " longer than a TAP file can hold (65,535 bytes) left out");
        }
        return text;
    }
    bool failed() const override { return failed_; }
    int failure() const override {
        return failed_ ? (failureErrno_ != 0 ? failureErrno_ : EIO) : 0;
    }

  protected:
    void changed(uint64_t tick, uint64_t before) override {
        const uint64_t run = tick - before;
        if (run >= BLOCK_GAP_TICKS) {
            endStretch(run);
        } else {
            current_.runs.push_back(uint16_t(run));
        }
    }

    void ended(uint64_t tick) override {
        if (isStarted()) {
            endStretch(tick - lastTick()); // writes the image
        } else {
            writeImage();
        }
        if (fd_.get() >= 0 && ::close(fd_.release()) != 0) {
            failed_ = true;
        }
    }

    // The block being written counts as recorded only once it is in the file: the image is
    // written with the stretch so far as if it had ended now (it is written again when it does
    // end, with its whole pause).
    void synced(uint64_t tick) override {
        if (failed_ || current_.runs.empty()) {
            return;
        }
        Stretch sofar = current_;
        sofar.silenceTicks = tick - lastTick();
        sofar.isBlock = findBlock(sofar.runs, sofar.block);
        if (sofar.isBlock && tap_ && sofar.block.bytes.size() > MAX_STANDARD_BLOCK_BYTES) {
            sofar.isBlock = false;
        }
        if (sofar.isBlock || !tap_) {
            writeImage(&sofar);
        }
    }

  private:
    void endStretch(uint64_t silenceTicks) {
        current_.silenceTicks = silenceTicks;
        current_.isBlock = findBlock(current_.runs, current_.block);
        if (current_.isBlock) {
            uint8_t check = 0;
            for (uint8_t byte : current_.block.bytes) {
                check ^= byte;
            }
            badCheckBytes_ += check != 0;
            current_.runs.clear();
            current_.runs.shrink_to_fit();
        } else {
            unrecognisedPulses_ += current_.runs.size() + 1;
            if (tap_) {
                current_.runs.clear(); // not kept in a TAP
                current_.runs.shrink_to_fit();
            }
        }
        if (current_.isBlock && tap_ && current_.block.bytes.size() > MAX_STANDARD_BLOCK_BYTES) {
            ++tooLongForTap_;
            current_.isBlock = false;
            current_.block = FoundBlock{};
        }
        if (current_.isBlock || !tap_) {
            stretches_.push_back(std::move(current_));
        }
        current_ = Stretch{};
        current_.startTick = lastTick() - origin();
        writeImage();
    }

    // The whole image from the stretches so far (and `extra` after them); written over the file
    // from its start.
    void writeImage(const Stretch* extra = nullptr) {
        if (fd_.get() < 0 || failed_) {
            return;
        }
        TapePtr tape(libspectrum_tape_alloc());
        const size_t count = stretches_.size() + (extra ? 1 : 0);
        auto stretch = [&](size_t i) -> const Stretch& {
            return i < stretches_.size() ? stretches_[i] : *extra;
        };
        for (size_t i = 0; i < count; ++i) {
            const Stretch& s = stretch(i);
            // The first pilot half of a block continues the line's level, so it is part of the
            // silence before it; in the image it is part of the block.
            uint64_t silence = s.silenceTicks;
            if (i + 1 < count && stretch(i + 1).isBlock) {
                silence -= std::min(silence, stretch(i + 1).block.firstPilotHalfTicks);
            }
            if (s.isBlock) {
                appendDataBlock(tape.get(), s.block, pauseMs(silence), tap_);
            } else {
                appendStretchPulses(tape.get(), s, silence);
            }
        }
        std::vector<uint8_t> image;
        if (!writeTapeImage(tape.get(), tap_, true, image, writeError_)) {
            failed_ = true;
            return;
        }
        const size_t length = image.size();
        int err = length == 0 ? 0 : writeAllAt(fd_.get(), image.data(), length, 0);
        if (err == 0 && ::ftruncate(fd_.get(), off_t(length)) != 0) {
            err = errno;
        }
        if (err != 0) {
            failed_ = true;
            failureErrno_ = err;
            writeError_ = std::strerror(err);
        }
    }

    UniqueFd fd_;
    std::string path_;
    bool tap_;
    Stretch current_;
    std::vector<Stretch> stretches_;
    uint64_t unrecognisedPulses_ = 0;
    uint64_t tooLongForTap_ = 0;
    uint64_t badCheckBytes_ = 0;
    bool failed_ = false;
    int failureErrno_ = 0; // the host's reason, where there is one
    std::string writeError_;
};

} // namespace

std::unique_ptr<TapeSink> openImageTapeSink(const std::string& path, ImageKind kind,
                                            std::string& error, int* hostError) {
    UniqueFd fd = createRecordingFile(path, error, hostError);
    if (fd.get() < 0) {
        return nullptr;
    }
    return std::make_unique<ImageTapeSink>(std::move(fd), path, kind == ImageKind::TAP);
}

} // namespace pc
