// The tape log: what the deck's input plays, gathered as it plays for the user who adjusts a
// recorder's volume and azimuth and for the tape report. One collector (report/collector.h) takes
// it all: every half-period between two edges, labelled by the block framer
// (signal/block_framer.h) as a loader would frame it, and every sample an audio input reads. Two
// writers take the collector's rows: the text log (text_log.h), a line per block and per stretch
// of signal that is no block as each closes, and the report page (report/page/), the whole tape
// when the program ends.
#pragma once

#include "platform/deck/deck.h"
#include "platform/deck/log/text_log.h"
#include "platform/deck/report/collector.h"
#include "platform/deck/signal/block_framer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace pc {

// A stretch of signal with no silence in it is held until it ends, to be framed whole; one
// longer than this many halves (about 21 minutes of pilot tone, or 128 KiB of bytes: more than
// any loader's block) is framed in parts of this size, so that an endless tone or hiss costs
// no more than this (4 MiB) whatever its length.
constexpr size_t MOST_HELD_HALVES = size_t(1) << 21;

// Cuts the level changes an input plays into stretches at every silence that ends a block
// (BLOCK_GAP_TICKS), frames each and tells the collector its halves, each with its role, and
// its block.
class TapeFramer {
  public:
    // `take`: the recording the edges come from, as the collector knows it (-1: none named).
    explicit TapeFramer(report::Collector& collector, int take = -1,
                        size_t mostHeldHalves = MOST_HELD_HALVES);
    // The level changes at `tick` (in time order) to `high`.
    void edge(uint64_t tick, bool high) {
        const uint64_t ticks = tick - lastTick_;
        if (open_ && ticks < BLOCK_GAP_TICKS && halves_.size() < mostHeld_) {
            halves_.push_back(uint16_t(ticks)); // the common case: a half within a stretch
            lastTick_ = tick;
            return;
        }
        edgeAfterAGap(tick, high);
    }
    // No more edges: what is held is framed and told.
    void finish();
    // The halves held of the stretch not yet framed.
    size_t heldHalves() const { return halves_.size(); }
    // Where each block came from, asked of `source` (not owned) at the block's sync: its takes
    // as the collector knows them, in order.
    void askOrigins(const TapeSource* source, std::vector<int> takes) {
        origins_ = source;
        takes_ = std::move(takes);
    }

  private:
    // The first edge, one after silence, or one past the halves a stretch holds.
    void edgeAfterAGap(uint64_t tick, bool high);
    void frameHeld();
    void tell(size_t from, size_t to, report::HalfRole role);

    report::Collector& collector_;
    int take_;
    size_t mostHeld_;
    const TapeSource* origins_ = nullptr;
    std::vector<int> takes_;
    // The open stretch: its first edge, the level after it, and its halves (each shorter than
    // the gap, so 16 bits hold it).
    bool open_ = false;
    uint64_t firstTick_ = 0;
    bool firstHigh_ = false;
    uint64_t lastTick_ = 0;
    std::vector<uint16_t> halves_;
    // While telling a framed stretch: the start of the next half to tell.
    uint64_t tellTick_ = 0;
    bool tellHigh_ = false;
};

class LoggedTapeSource;

// What the deck played, for the text log and the report page: one collector fed by every input
// watched. Outlives the sources it watches (they hold it).
class TapeLog : public std::enable_shared_from_this<TapeLog> {
  public:
    // `text`: the stream the text log's lines go to as each closes (null: no text log);
    // `mostHeldHalves`: the most of a stretch each input's framer holds.
    static std::shared_ptr<TapeLog> make(FilePtr text = nullptr,
                                         size_t mostHeldHalves = MOST_HELD_HALVES);
    ~TapeLog();
    TapeLog(const TapeLog&) = delete;
    TapeLog& operator=(const TapeLog&) = delete;

    // `source` wrapped so that what it plays is told here, as the recording `name`.
    std::unique_ptr<TapeSource> watch(std::unique_ptr<TapeSource> source, const std::string& name);
    // The same for an input of several takes of the tape (its samples the first one's), each
    // block named by the take and reading it came from.
    std::unique_ptr<TapeSource> watch(std::unique_ptr<TapeSource> source,
                                      const std::vector<std::string>& takes);
    // The tape has ended (the sources watched are gone): the last rows close, the text log is
    // flushed and closed, and the report is complete.
    void finish();

    report::Collector& collector() { return collector_; }
    const report::TapeReport& report() const { return collector_.report(); }
    // The text log's first failure, as the host's errno (0: none).
    int textFailure() const { return text_ ? text_->failure() : 0; }

  private:
    TapeLog(FilePtr text, size_t mostHeldHalves);
    friend class LoggedTapeSource;

    size_t mostHeldHalves_;
    FilePtr textFile_;
    std::unique_ptr<TextLog> text_;
    report::Collector collector_;
};

// Plays `inner` and tells the log every level change it plays, at its exact tick, and every
// sample it reads.
class LoggedTapeSource : public TapeSource, private SampleListener {
  public:
    // `takes`: the names of the takes `inner` plays (at least one).
    LoggedTapeSource(std::unique_ptr<TapeSource> inner, std::shared_ptr<TapeLog> log,
                     const std::vector<std::string>& takes);
    ~LoggedTapeSource() override;
    TapeSpan spanAt(uint64_t tapeTick) override;
    bool endedAt(uint64_t tapeTick) override;
    bool isLive() const override { return live_; }
    void listenToSamples(SampleListener* listener) override { forward_ = listener; }
    // The halves held of the stretch not yet framed.
    size_t heldHalves() const { return framer_.heldHalves(); }

  private:
    void samples(const float* samples, size_t count, uint32_t sampleRate) override;

    std::unique_ptr<TapeSource> inner_;
    bool live_;
    std::shared_ptr<TapeLog> log_;
    int take_;
    bool readingNamed_ = false;
    SampleListener* forward_ = nullptr;
    TapeFramer framer_;
    uint64_t next_ = 0; // the next span's start not yet looked at
    bool level_ = false;
    bool started_ = false;
};

} // namespace pc
