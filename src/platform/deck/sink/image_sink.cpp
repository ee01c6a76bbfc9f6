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
// The image grows by its blocks as they are found (sink/image_file.h): a stretch's blocks go in
// when the tape command asks after it and again when it ends, and are settled when the stretch
// after it ends (only then is its pause known: the next block's first pilot half belongs to
// it). So every block is written a few times, whatever the image's length, and the file holds
// whole blocks at every moment: complete when the program ends, also after a signal, and cut
// back to its last whole block when the disk fills up.
#include "platform/deck/sink/image_sink.h"

#include "platform/deck/image/libspectrum.h"
#include "platform/deck/image/tzx_blocks.h"
#include "platform/deck/signal/block_framer.h"
#include "platform/deck/sink/image_file.h"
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
    return uint32_t(std::clamp<uint64_t>(ms, 1, TZX_MAX_PAUSE_MS));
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
    if (k + 1 > TZX_MAX_PILOT_PULSES || framed.bytes.size() > TZX_MAX_TURBO_BYTES ||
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
    if (silenceT <= TZX_MAX_PULSE_T) {
        pulses.push_back(std::max<uint32_t>(silenceT, 1));
        appendPulses(tape, pulses);
    } else {
        appendPulses(tape, pulses);
        appendPause(tape, pauseMs(silenceTicks));
    }
}

// A stretch as the image's bytes (without a TZX file's header): the block, or the pulses (a TZX
// only), with the silence after it. False with libspectrum's reason when it cannot write them.
bool encodeStretch(const Stretch& s, uint64_t silenceTicks, bool tap, std::vector<uint8_t>& bytes,
                   std::string& error) {
    TapePtr tape(libspectrum_tape_alloc());
    if (!s.isBlock) {
        appendStretchPulses(tape.get(), s, silenceTicks);
    } else if (tap || (!s.block.turbo && s.block.bytes.size() <= TZX_MAX_STANDARD_BYTES)) {
        appendStandardBlock(tape.get(), s.block.bytes, pauseMs(silenceTicks));
    } else {
        TurboTiming timing;
        timing.pilotT = s.block.pilotT;
        timing.pilotPulses = s.block.pilotPulses;
        timing.sync1T = s.block.sync1T;
        timing.sync2T = s.block.sync2T;
        timing.zeroT = s.block.zeroT;
        timing.oneT = s.block.oneT;
        appendTurboBlock(tape.get(), s.block.bytes, timing, pauseMs(silenceTicks));
    }
    return writeTapeImage(tape.get(), tap, false, bytes, error);
}

// What a file of the kind starts with: a TZX's signature and version; nothing for a TAP.
std::vector<uint8_t> imageHeader(bool tap) {
    TapePtr empty(libspectrum_tape_alloc());
    std::vector<uint8_t> header;
    std::string error;
    return writeTapeImage(empty.get(), tap, true, header, error) ? header
                                                                  : std::vector<uint8_t>{};
}

class ImageTapeSink : public RecordingSink {
  public:
    ImageTapeSink(UniqueFd fd, std::string path, bool tap)
        : file_(std::move(fd), imageHeader(tap)), path_(std::move(path)), tap_(tap) {}
    ~ImageTapeSink() override { finish(lastTick()); }

    std::string note() const override {
        std::string text;
        auto line = [&](const std::string& what) {
            text += (text.empty() ? "" : "\n") + ("tape output " + path_ + ": ") + what;
        };
        auto count = [](uint64_t n, const char* one, const char* many) {
            return std::to_string(n) + (n == 1 ? one : many);
        };
        if (failed()) {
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
    bool failed() const override { return failure() != 0; }
    int failure() const override {
        return file_.failure() != 0 ? file_.failure() : encodeFailed_ ? EIO : 0;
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
            endStretch(tick - lastTick());
        }
        file_.close();
        if (file_.failure() != 0 && writeError_.empty()) {
            writeError_ = std::strerror(file_.failure());
        }
    }

    // The block being written counts as recorded only once it is in the file: it goes in with
    // the stretch so far as if it had ended now (and again when it does end, with its whole
    // pause).
    void synced(uint64_t tick) override {
        if (current_.runs.empty()) {
            return;
        }
        Stretch sofar = current_;
        sofar.silenceTicks = tick - lastTick();
        sofar.isBlock = findBlock(sofar.runs, sofar.block);
        if (sofar.isBlock && tap_ && sofar.block.bytes.size() > TZX_MAX_STANDARD_BYTES) {
            sofar.isBlock = false;
        }
        if (!sofar.isBlock && tap_) {
            return; // nothing of it goes in a TAP
        }
        write(false, &sofar);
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
        }
        if (current_.isBlock && tap_ &&
            current_.block.bytes.size() > TZX_MAX_STANDARD_BYTES) {
            ++tooLongForTap_;
            current_.isBlock = false;
            current_.block = FoundBlock{};
        }
        if (current_.isBlock || !tap_) {
            // The stretch before it is settled now, and this one is the image's tail.
            write(true, &current_);
            pending_ = std::move(current_);
            hasPending_ = true;
        }
        current_ = Stretch{};
        current_.startTick = lastTick() - origin();
    }

    // The pending stretch, given what follows it (`next`, when there is one), and `next` as the
    // image's last stretch. With `settle` the pending stretch goes in for good.
    void write(bool settle, const Stretch* next) {
        if (file_.failure() != 0 || encodeFailed_ || !file_.isOpen()) {
            return;
        }
        std::vector<uint8_t> head, tail;
        if (hasPending_) {
            // The first pilot half of a block continues the line's level, so it is part of the
            // silence before it; in the image it is part of the block.
            uint64_t silence = pending_.silenceTicks;
            if (next && next->isBlock) {
                silence -= std::min(silence, next->block.firstPilotHalfTicks);
            }
            if (!encode(pending_, silence, head)) {
                return;
            }
        }
        if (next && !encode(*next, next->silenceTicks, tail)) {
            return;
        }
        if (settle) {
            file_.write(head, tail, tail.size());
        } else {
            const size_t headLength = head.size();
            head.insert(head.end(), tail.begin(), tail.end());
            file_.write({}, head, headLength);
        }
        if (file_.failure() != 0) {
            writeError_ = std::strerror(file_.failure());
        }
    }

    bool encode(const Stretch& s, uint64_t silenceTicks, std::vector<uint8_t>& bytes) {
        if (encodeStretch(s, silenceTicks, tap_, bytes, writeError_)) {
            return true;
        }
        encodeFailed_ = true;
        return false;
    }

    ImageFile file_;
    std::string path_;
    bool tap_;
    Stretch current_;
    Stretch pending_; // the last stretch that ended, whose pause the next one settles
    bool hasPending_ = false;
    uint64_t unrecognisedPulses_ = 0;
    uint64_t tooLongForTap_ = 0;
    uint64_t badCheckBytes_ = 0;
    bool encodeFailed_ = false;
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
