#include "platform/deck/log/tape_log.h"

#include "platform/deck/signal/block_framer.h"
#include "platform/deck/signal/comparator.h"

#include <algorithm>

namespace pc {
namespace {

using report::HalfRole;

// A pilot: at least this many halves in a row within a quarter of the run's first.
constexpr size_t PILOT_MIN_HALVES = 256;

static_assert(BLOCK_GAP_TICKS <= UINT16_MAX, "a half within a stretch fits 16 bits");

report::BlockSummary summaryOf(const FramedBlock& block, int take) {
    report::BlockSummary s;
    s.take = take;
    if (!block.synced) {
        s.kind = report::BlockKind::NoSync;
    } else if (block.bytes.empty()) {
        s.kind = report::BlockKind::NoBytes;
    } else {
        const auto& bytes = block.bytes;
        s.length = uint32_t(bytes.size());
        s.flag = bytes.front();
        s.checkByte = bytes.back();
        s.checkGood = block.checks();
        s.isHeader = bytes.size() == 19 && bytes.front() == 0;
        if (s.isHeader) {
            std::copy(bytes.begin() + 1, bytes.begin() + 18, s.header.begin());
        }
    }
    return s;
}

const char* readingName(ComparatorKind kind) {
    return kind == ComparatorKind::Slope ? "slope" : "level";
}

} // namespace

TapeFramer::TapeFramer(report::Collector& collector, int take, size_t mostHeldHalves)
    : collector_(collector), take_(take), mostHeld_(std::max<size_t>(mostHeldHalves, 1)) {}

void TapeFramer::edgeAfterAGap(uint64_t tick, bool high) {
    if (!open_) {
        open_ = true;
        firstTick_ = lastTick_ = tick;
        firstHigh_ = high;
        return;
    }
    const uint64_t ticks = tick - lastTick_;
    if (ticks >= BLOCK_GAP_TICKS) {
        // Silence: the stretch and any block in it end, and the collector hears so at once.
        frameHeld();
        collector_.half(lastTick_, tick, !high, HalfRole::Noise);
        firstTick_ = lastTick_ = tick;
        firstHigh_ = high;
        return;
    }
    if (halves_.size() == mostHeld_) {
        // A stretch longer than any block: what is held is framed, and the stretch goes on.
        frameHeld();
        firstTick_ = lastTick_;
        firstHigh_ = !high;
    }
    halves_.push_back(uint16_t(ticks));
    lastTick_ = tick;
}

void TapeFramer::finish() {
    frameHeld();
    open_ = false;
}

void TapeFramer::frameHeld() {
    const size_t count = halves_.size();
    if (count == 0) {
        return;
    }
    tellTick_ = firstTick_;
    tellHigh_ = firstHigh_;
    FramedBlock block;
    if (!frameBlock(halves_.data(), count, PILOT_MIN_HALVES, block)) {
        tell(0, count, HalfRole::Noise);
    } else {
        const size_t pilotEnd = block.pilotStart + block.pilotHalves;
        tell(0, block.pilotStart, HalfRole::Noise);
        collector_.beginBlock(tellTick_);
        tell(block.pilotStart, pilotEnd, HalfRole::Pilot);
        uint64_t inBlock = tellTick_; // where the deck is asked where the block came from
        if (block.synced) {
            tell(pilotEnd, block.syncAt, HalfRole::Noise); // passed over before the sync
            inBlock = tellTick_;
            tell(block.syncAt, block.syncAt + 2, HalfRole::Sync);
            tell(block.syncAt + 2, block.end, HalfRole::Data);
            tell(block.end, count, HalfRole::Noise); // after the last whole byte
        } else {
            tell(pilotEnd, count, HalfRole::Noise);
        }
        report::BlockSummary summary = summaryOf(block, take_);
        BlockOrigin origin;
        if (origins_ && origins_->blockOriginAt(inBlock, origin)) {
            if (origin.take >= 1 && origin.take <= takes_.size()) {
                summary.take = takes_[origin.take - 1];
            }
            summary.reading = collector_.addReading(origin.reading);
            summary.settled = origin.settledFrom > 0;
        }
        collector_.endBlock(summary);
    }
    halves_.clear();
}

void TapeFramer::tell(size_t from, size_t to, HalfRole role) {
    if (to <= from) {
        return;
    }
    collector_.halves(tellTick_, halves_.data() + from, to - from, tellHigh_, role);
    for (size_t i = from; i < to; ++i) {
        tellTick_ += halves_[i];
    }
    tellHigh_ = tellHigh_ != ((to - from) % 2 == 1);
}

std::shared_ptr<TapeLog> TapeLog::make(FilePtr text, size_t mostHeldHalves) {
    return std::shared_ptr<TapeLog>(new TapeLog(std::move(text), mostHeldHalves));
}

TapeLog::TapeLog(FilePtr text, size_t mostHeldHalves)
    : mostHeldHalves_(mostHeldHalves), textFile_(std::move(text)), text_(textFile_ ? std::make_unique<TextLog>(textFile_.get())
                                                  : nullptr),
      collector_(text_.get()) {}

TapeLog::~TapeLog() {
    finish();
}

std::unique_ptr<TapeSource> TapeLog::watch(std::unique_ptr<TapeSource> source,
                                           const std::string& name) {
    if (!source) {
        return nullptr;
    }
    return watch(std::move(source), std::vector<std::string>{name});
}

std::unique_ptr<TapeSource> TapeLog::watch(std::unique_ptr<TapeSource> source,
                                           const std::vector<std::string>& takes) {
    if (!source || takes.empty()) {
        return nullptr;
    }
    return std::make_unique<LoggedTapeSource>(std::move(source), shared_from_this(), takes);
}

void TapeLog::finish() {
    collector_.finish();
    textFile_.reset(); // flushed and closed
}

LoggedTapeSource::LoggedTapeSource(std::unique_ptr<TapeSource> inner, std::shared_ptr<TapeLog> log,
                                   const std::vector<std::string>& takes)
    : inner_(std::move(inner)), live_(inner_->isLive()), log_(std::move(log)),
      take_(log_->collector_.addTake(takes.front())),
      framer_(log_->collector_, take_, log_->mostHeldHalves_) {
    std::vector<int> known{take_};
    for (size_t i = 1; i < takes.size(); ++i) {
        known.push_back(log_->collector_.addTake(takes[i]));
    }
    framer_.askOrigins(inner_.get(), std::move(known));
    inner_->listenToSamples(this);
}

LoggedTapeSource::~LoggedTapeSource() {
    inner_->listenToSamples(nullptr);
    framer_.finish();
}

TapeSpan LoggedTapeSource::spanAt(uint64_t tapeTick) {
    if (!started_) {
        started_ = true;
        const TapeSpan first = inner_->spanAt(0);
        level_ = first.level;
        next_ = first.until;
    }
    // Every change up to the asked tick, each at its own tick, in order. A span may end where
    // the level goes on (an audio input saying how far it is certain): no edge there.
    while (next_ <= tapeTick && next_ != UINT64_MAX) {
        const uint64_t at = next_;
        const TapeSpan span = inner_->spanAt(at);
        if (span.level != level_) {
            level_ = span.level;
            framer_.edge(at, level_);
        }
        next_ = std::max(span.until, at + 1);
    }
    // The level holds from the last change looked at to the next: a file need not be asked
    // again. A live input is, since its queries keep it to real time.
    return live_ ? inner_->spanAt(tapeTick) : TapeSpan{level_, next_};
}

bool LoggedTapeSource::endedAt(uint64_t tapeTick) {
    spanAt(tapeTick); // the changes up to here told first: the inner source does not go back
    return inner_->endedAt(tapeTick);
}

void LoggedTapeSource::samples(const float* samples, size_t count, uint32_t sampleRate) {
    report::Collector& collector = log_->collector_;
    if (!readingNamed_) {
        readingNamed_ = true;
        collector.addReading(readingName(chosenComparator()));
    }
    collector.signal(take_, samples, count, sampleRate);
    if (forward_) {
        forward_->samples(samples, count, sampleRate);
    }
}

} // namespace pc
