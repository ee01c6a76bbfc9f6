#include "platform/deck/sink/digitise_sink.h"

#include "platform/deck/image/libspectrum.h"
#include "platform/deck/signal/block_framer.h"
#include "platform/deck/signal/tape_segmenter.h"
#include "platform/deck/sink/recording.h"
#include "platform/deck/ticks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace pc {
namespace {

// The ROM's timing (T-states) and its pilot's length by the flag byte.
constexpr double ROM_PILOT_T = 2168, ROM_SYNC_T = 667 + 735, ROM_ZERO_T = 855, ROM_ONE_T = 1710;
constexpr size_t ROM_HEADER_PILOT_PULSES = 8063, ROM_DATA_PILOT_PULSES = 3223;
// A standard block's lengths lie this near the ROM's (a tape that runs a little fast or slow, a
// worn one); its sync, two single halves, this near their sum.
constexpr double STANDARD_TOLERANCE = 0.1;
constexpr double STANDARD_SYNC_TOLERANCE = 0.25;
// Its pilot has at most this much more or less than the ROM's: a recording often misses the
// pilot's start (the recorder settling, hiss), never much of it.
constexpr double STANDARD_PILOT_LEAST = 0.75, STANDARD_PILOT_MOST = 1.02;
// A pilot (or tone) of one length has its halves this near their mean, by their spread (and a
// pilot by its two turns' means); else each half is kept as it is. A played tape's halves take
// turns a few per cent apart (the recorder's coupling) and jitter as much; a standard block's
// pilot may be a little rougher still, since the ROM's loader times whole periods.
// A recording's samples add their own unevenness, up to a sample a half (a turn of 6 and one of
// 7 samples for a pulse of 6.5): this much more, some 1.5 samples at 22.05 kHz.
constexpr double EVEN_TOLERANCE = 0.08;
constexpr double STANDARD_EVEN_TOLERANCE = 0.12;
constexpr double SAMPLE_SLACK_TICKS = 80.0;
// A stretch of signal holds at most this many halves (32 MiB); a longer one is cut there (no
// block is this long: 65,535 bytes are some 1.1 million halves).
constexpr size_t MOST_STRETCH_HALVES = size_t(1) << 23;
// A silence ends on the next stretch's first edge, as every pulse and pause of an image does: one
// short enough for a pulse is one (to the T-state), a longer one a pause (to the millisecond).
constexpr uint64_t T_PER_MS = SPECTRUM_T_STATES_HZ / 1000;
// ID 0x32's text ids.
constexpr int ARCHIVE_ORIGIN = 0x08;
constexpr int ARCHIVE_COMMENT = 0xFF;

uint64_t tStates(uint64_t tick) {
    return ticksToUnits(tick, SPECTRUM_T_STATES_HZ);
}

uint32_t meanT(uint64_t ticks, uint64_t count) {
    return count == 0 ? 0
                      : uint32_t(std::lround(double(ticks) * SPECTRUM_T_STATES_HZ / double(PIT_HZ) /
                                             double(count)));
}

bool near(double value, double reference, double tolerance) {
    return std::abs(value - reference) <= tolerance * reference;
}

// A piece to write: what the user hears of, and its exact pulses where it has some.
struct Item {
    DigitisedPiece piece;
    // Pulses: its pulses; PureData: its pilot and sync, before the bits.
    std::vector<uint32_t> pulsesT;
};

// A stretch of level changes with no silence between them, framed.
struct Stretch {
    uint64_t firstTick = 0; // its first change, from the input's start
    uint64_t gapTicks = 0;  // the time from the change before to it
    std::vector<uint32_t> halves;
    std::vector<Item> items;
};

class DigitiseTapeSink : public RecordingSink {
  public:
    DigitiseTapeSink(UniqueFd fd, std::string path, DigitiseFormat format,
                     const std::vector<std::string>& sources, DigitiseListener listener)
        : fd_(std::move(fd)), path_(std::move(path)), format_(format),
          listener_(std::move(listener)) {
        initLibspectrum();
        if (format_ == DigitiseFormat::TZX) {
            TapePtr tape(libspectrum_tape_alloc());
            std::string names;
            for (const std::string& source : sources) {
                names += (names.empty() ? "" : ", ") + source;
            }
            appendArchiveInfo(tape.get(), {{ARCHIVE_ORIGIN, "Digitised from " + names},
                                           {ARCHIVE_COMMENT, "Digitised by korvin"}});
            write(tape.get(), true);
        }
    }
    ~DigitiseTapeSink() override { finish(lastTick()); }

    std::string note() const override {
        if (!failed_) {
            return {};
        }
        return "tape image " + path_ + ": cannot be written in full (" + writeError_ +
               "); it holds the tape up to " + std::to_string(writtenSeconds_) + " s";
    }
    bool failed() const override { return failed_; }
    int failure() const override {
        return failed_ ? (failureErrno_ != 0 ? failureErrno_ : EIO) : 0;
    }

  protected:
    void changed(uint64_t tick, uint64_t before) override {
        const uint64_t run = tick - before;
        if (!open_) {
            // The first change: a stretch from the input's start when it comes before a silence
            // would have ended (the start's level is the stretch's first pulse).
            if (run < BLOCK_GAP_TICKS) {
                startStretch(origin(), 0);
                current_.halves.push_back(uint32_t(run));
            } else {
                startStretch(tick, run);
            }
            return;
        }
        if (run >= BLOCK_GAP_TICKS || current_.halves.size() >= MOST_STRETCH_HALVES) {
            endStretch();
            startStretch(tick, run);
            return;
        }
        current_.halves.push_back(uint32_t(run));
    }

    void ended(uint64_t tick) override {
        if (open_) {
            endStretch();
        }
        if (pending_) {
            const uint64_t lastEdge = pendingLastTick_;
            writeStretch(*pending_, tStates(tick - origin()) - tStates(lastEdge), false);
            pending_.reset();
        }
        if (fd_.get() >= 0 && ::close(fd_.release()) != 0 && !failed_) {
            failed_ = true;
            failureErrno_ = errno;
            writeError_ = std::strerror(errno);
        }
    }

  private:
    void startStretch(uint64_t tick, uint64_t gap) {
        current_ = Stretch{};
        current_.firstTick = tick - origin();
        current_.gapTicks = gap;
        open_ = true;
    }

    // Frames the stretch that has ended and writes the one before it, whose silence is now known.
    void endStretch() {
        open_ = false;
        const uint64_t lastTick = current_.firstTick + sumHalves(current_);
        frame(current_);
        if (pending_) {
            writeStretch(*pending_, tStates(current_.firstTick) - tStates(pendingLastTick_), true);
        } else if (current_.firstTick > 0 && format_ == DigitiseFormat::TZX) {
            // The silence before the first stretch, from the input's start.
            TapePtr tape(libspectrum_tape_alloc());
            appendSilence(tape.get(), tStates(current_.firstTick));
            write(tape.get(), false);
        }
        pending_ = std::make_unique<Stretch>(std::move(current_));
        pendingLastTick_ = lastTick;
        current_ = Stretch{};
    }

    static uint64_t sumHalves(const Stretch& s) {
        uint64_t sum = 0;
        for (uint32_t half : s.halves) {
            sum += half;
        }
        return sum;
    }

    // A silence of gapT T-states that ends on an edge: a pulse when one can be that long, else
    // a pause to the nearest millisecond.
    static void appendSilence(libspectrum_tape* tape, uint64_t gapT) {
        if (gapT <= TZX_MAX_PULSE_T) {
            appendPulses(tape, {uint32_t(std::max<uint64_t>(gapT, 1))});
        } else {
            appendPause(tape, (gapT + T_PER_MS / 2) / T_PER_MS);
        }
    }

    // The stretch's pieces, told to the listener.
    void frame(Stretch& s) {
        std::vector<TapeSegment> segments;
        segmenter_.segment(s.halves.data(), s.halves.size(), segments);
        if (segments.empty()) {
            segments.push_back(TapeSegment{}); // a single change: its lead-in pulse alone
        }
        // The tick of every change of the stretch, as T-states from the input's start.
        std::vector<uint64_t> edgesT(s.halves.size() + 1);
        uint64_t tick = s.firstTick;
        edgesT[0] = tStates(tick);
        for (size_t i = 0; i < s.halves.size(); ++i) {
            tick += s.halves[i];
            edgesT[i + 1] = tStates(tick);
        }
        auto pulsesOf = [&](size_t from, size_t to) {
            std::vector<uint32_t> pulses;
            pulses.reserve(to - from);
            for (size_t i = from; i < to; ++i) {
                pulses.push_back(uint32_t(std::max<uint64_t>(edgesT[i + 1] - edgesT[i], 1)));
            }
            return pulses;
        };
        uint64_t at = s.firstTick;
        size_t atHalf = 0;
        for (size_t n = 0; n < segments.size(); ++n) {
            const TapeSegment& seg = segments[n];
            Item item;
            // Ticks of the piece's first edge (the one before its first half).
            for (; atHalf < seg.from; ++atHalf) {
                at += s.halves[atHalf];
            }
            item.piece.tick = at;
            uint64_t length = 0;
            for (size_t i = seg.from; i < seg.to; ++i) {
                length += s.halves[i];
            }
            item.piece.lengthTicks = length;
            if (seg.kind == TapeSegment::Block) {
                encodeBlock(s, seg, item, pulsesOf);
            } else if (seg.kind == TapeSegment::Tone && isEvenTone(s, seg)) {
                item.piece.kind = DigitisedPiece::Tone;
                item.piece.pulses = seg.to - seg.from;
                item.piece.toneT = meanT(length, seg.to - seg.from);
            } else {
                item.piece.kind = DigitisedPiece::Pulses;
                item.pulsesT = pulsesOf(seg.from, seg.to);
                item.piece.pulses = item.pulsesT.size();
            }
            if (format_ == DigitiseFormat::TAP) {
                const bool data = item.piece.kind == DigitisedPiece::Standard ||
                                  item.piece.kind == DigitisedPiece::Turbo ||
                                  item.piece.kind == DigitisedPiece::PureData;
                item.piece.leftOut = !data || item.piece.lastByteBits != 8 ||
                                     item.piece.bytes.size() > TZX_MAX_STANDARD_BYTES;
            }
            if (listener_) {
                listener_(item.piece);
            }
            s.items.push_back(std::move(item));
        }
        s.halves.clear();
        s.halves.shrink_to_fit();
    }

    // A tone is one length, with no more spread than an even pilot's.
    static bool isEvenTone(const Stretch& s, const TapeSegment& seg) {
        double sum = 0.0, squares = 0.0;
        for (size_t i = seg.from; i < seg.to; ++i) {
            sum += double(s.halves[i]);
            squares += double(s.halves[i]) * double(s.halves[i]);
        }
        const double n = double(seg.to - seg.from);
        const double mean = sum / n;
        return std::sqrt(std::max(0.0, squares / n - mean * mean)) <= EVEN_TOLERANCE * mean;
    }

    template <class PulsesOf>
    static void encodeBlock(const Stretch& s, const TapeSegment& seg, Item& item,
                            const PulsesOf& pulsesOf) {
        const FramedBlock& b = seg.block;
        DigitisedPiece& p = item.piece;
        p.bytes = b.bytes;
        p.lastByteBits = b.lastByteBits;
        p.checks = b.checks() && b.lastByteBits == 8;
        // The pilot: its mean, spread and each turn's mean.
        const size_t pilotFrom = seg.base + b.pilotStart;
        double turns[2] = {0.0, 0.0};
        for (size_t i = 0; i < b.pilotHalves; ++i) {
            turns[i % 2] += double(s.halves[pilotFrom + i]);
        }
        const double mean = b.pilotMeanTicks();
        const double evenTurn = turns[0] / double((b.pilotHalves + 1) / 2);
        const double oddTurn = b.pilotHalves >= 2 ? turns[1] / double(b.pilotHalves / 2) : evenTurn;
        auto evenWithin = [&](double tolerance) {
            return b.pilotSpreadTicks <= tolerance * mean + SAMPLE_SLACK_TICKS / 2.0 &&
                   std::abs(evenTurn - oddTurn) <= tolerance * mean + SAMPLE_SLACK_TICKS;
        };
        const bool evenPilot = evenWithin(EVEN_TOLERANCE);
        const bool syncAfterPilot = b.syncAt == b.pilotStart + b.pilotHalves;
        const size_t syncFrom = seg.base + b.syncAt;
        TurboTiming& t = p.timing;
        t.pilotT = meanT(b.pilotTicks, b.pilotHalves);
        t.pilotPulses = b.pilotHalves;
        const std::vector<uint32_t> sync = pulsesOf(syncFrom, syncFrom + 2);
        t.sync1T = sync[0];
        t.sync2T = sync[1];
        t.zeroT = meanT(b.zeroTicks, b.zeroHalves);
        t.oneT = meanT(b.oneTicks, b.oneHalves);
        if (b.zeroHalves == 0) {
            t.zeroT = t.oneT / 2;
        }
        if (b.oneHalves == 0) {
            t.oneT = t.zeroT * 2;
        }
        t.lastByteBits = b.lastByteBits;
        const uint8_t flag = b.bytes.empty() ? 0 : b.bytes[0];
        const double romPilot =
            double(flag < 0x80 ? ROM_HEADER_PILOT_PULSES : ROM_DATA_PILOT_PULSES);
        const bool standard =
            evenWithin(STANDARD_EVEN_TOLERANCE) && syncAfterPilot && b.lastByteBits == 8 &&
            b.bytes.size() <= TZX_MAX_STANDARD_BYTES && near(t.pilotT, ROM_PILOT_T, STANDARD_TOLERANCE) &&
            near(double(t.sync1T + t.sync2T), ROM_SYNC_T, STANDARD_SYNC_TOLERANCE) &&
            (b.zeroHalves == 0 || near(t.zeroT, ROM_ZERO_T, STANDARD_TOLERANCE)) &&
            (b.oneHalves == 0 || near(t.oneT, ROM_ONE_T, STANDARD_TOLERANCE)) &&
            double(t.pilotPulses) >= STANDARD_PILOT_LEAST * romPilot &&
            double(t.pilotPulses) <= STANDARD_PILOT_MOST * romPilot;
        if (standard) {
            p.kind = DigitisedPiece::Standard;
        } else if (evenPilot && syncAfterPilot && t.pilotPulses <= TZX_MAX_PILOT_PULSES) {
            p.kind = DigitisedPiece::Turbo;
        } else {
            // The pilot and the sync (and whatever came between them) as they are.
            p.kind = DigitisedPiece::PureData;
            item.pulsesT = pulsesOf(pilotFrom, syncFrom + 2);
        }
    }

    // Writes stretch s, followed by gapT T-states of silence: one that ends on the next
    // stretch's first edge when `more`, else the input's end.
    void writeStretch(Stretch& s, uint64_t gapT, bool more) {
        // The silence as the last data block's pause, or as a pulse or pause of its own.
        const bool asPulse = more && gapT <= TZX_MAX_PULSE_T;
        // At the input's end at least a millisecond: an image's last pulse ends only where a
        // pause starts.
        const uint64_t pauseMs = asPulse ? 0
                                 : more  ? (gapT + T_PER_MS / 2) / T_PER_MS
                                         : std::max<uint64_t>((gapT + T_PER_MS / 2) / T_PER_MS, 1);
        TapePtr tape(libspectrum_tape_alloc());
        libspectrum_tape* t = tape.get();
        const bool tap = format_ == DigitiseFormat::TAP;
        bool silenceWritten = false;
        for (size_t n = 0; n < s.items.size(); ++n) {
            const Item& item = s.items[n];
            const bool last = n + 1 == s.items.size();
            const DigitisedPiece& p = item.piece;
            const bool data = p.kind == DigitisedPiece::Standard ||
                              p.kind == DigitisedPiece::Turbo || p.kind == DigitisedPiece::PureData;
            const uint32_t field =
                last && data ? uint32_t(std::min<uint64_t>(pauseMs, TZX_MAX_PAUSE_MS)) : 0;
            if (tap) {
                if (!p.leftOut) {
                    appendStandardBlock(t, p.bytes, field);
                }
                continue;
            }
            switch (p.kind) {
            case DigitisedPiece::Standard:
                appendStandardBlock(t, p.bytes, field);
                break;
            case DigitisedPiece::Turbo:
                appendTurboBlock(t, p.bytes, p.timing, field);
                break;
            case DigitisedPiece::PureData:
                appendPulses(t, item.pulsesT);
                appendPureData(t, p.bytes, p.timing.zeroT, p.timing.oneT, p.lastByteBits, field);
                break;
            case DigitisedPiece::Tone:
                appendPureTone(t, p.toneT, p.pulses);
                break;
            case DigitisedPiece::Pulses:
                appendPulses(t, item.pulsesT);
                break;
            }
            if (last && data && !asPulse) {
                appendPause(t, pauseMs - field); // what the field cannot hold
                silenceWritten = true;
            }
        }
        if (!tap && !silenceWritten) {
            if (asPulse) {
                appendSilence(t, gapT);
            } else {
                appendPause(t, pauseMs);
            }
        }
        write(t, false);
        if (!failed_) {
            writtenSeconds_ = uint64_t(double(s.firstTick) / double(PIT_HZ));
        }
    }

    // Appends the tape's blocks to the file; a write that fails cuts the file back to what it
    // held before, a whole image.
    void write(libspectrum_tape* tape, bool header) {
        if (format_ == DigitiseFormat::None || failed_ || fd_.get() < 0) {
            return;
        }
        std::vector<uint8_t> bytes;
        std::string error;
        if (!writeTapeImage(tape, format_ == DigitiseFormat::TAP, header, bytes, error)) {
            failed_ = true;
            writeError_ = error;
            return;
        }
        if (bytes.empty()) {
            return;
        }
        int err = writeAllAt(fd_.get(), bytes.data(), bytes.size(), off_t(written_));
        if (err != 0) {
            (void)::ftruncate(fd_.get(), off_t(written_));
            failed_ = true;
            failureErrno_ = err;
            writeError_ = std::strerror(err);
            return;
        }
        written_ += bytes.size();
    }

    UniqueFd fd_;
    std::string path_;
    DigitiseFormat format_;
    DigitiseListener listener_;
    TapeSegmenter segmenter_;
    Stretch current_;
    bool open_ = false;
    std::unique_ptr<Stretch> pending_;
    uint64_t pendingLastTick_ = 0;
    uint64_t written_ = 0;
    uint64_t writtenSeconds_ = 0;
    bool failed_ = false;
    int failureErrno_ = 0;
    std::string writeError_;
};

} // namespace

std::unique_ptr<TapeSink> openDigitiseSink(const std::string& path, DigitiseFormat format,
                                           const std::vector<std::string>& sources,
                                           DigitiseListener listener, std::string& error,
                                           int* hostError) {
    UniqueFd fd;
    if (format != DigitiseFormat::None) {
        fd = createRecordingFile(path, error, hostError);
        if (fd.get() < 0) {
            error = "tape image " + path + ": " + error;
            return nullptr;
        }
    }
    return std::make_unique<DigitiseTapeSink>(std::move(fd), path, format, sources,
                                              std::move(listener));
}

} // namespace pc
