#include "platform/deck/log/tape_log.h"

#include "platform/deck/signal/block_framer.h"
#include "platform/pc/clock.h"

#include <cerrno>
#include <cstring>

namespace pc {
namespace {

// A pilot: at least this many halves in a row within a quarter of the run's first.
constexpr size_t PILOT_MIN_HALVES = 256;

double seconds(uint64_t tick) {
    return double(tick) / double(PIT_HZ);
}

double microseconds(double ticks) {
    return ticks * 1e6 / double(PIT_HZ);
}

} // namespace

void TapeFramer::edge(uint64_t tick) {
    if (!edges_.empty() && tick - edges_.back() >= BLOCK_GAP_TICKS) {
        endStretch();
    }
    edges_.push_back(tick);
}

void TapeFramer::finish() {
    endStretch();
}

void TapeFramer::endStretch() {
    if (edges_.size() < 2) {
        edges_.clear();
        return;
    }
    halves_.clear();
    for (size_t i = 1; i < edges_.size(); ++i) {
        halves_.push_back(uint32_t(edges_[i] - edges_[i - 1]));
    }
    FramedBlock block;
    if (!frameBlock(halves_.data(), halves_.size(), PILOT_MIN_HALVES, block)) {
        writeNoise(0, edges_.size() - 1);
    } else {
        if (block.pilotStart > 0) {
            writeNoise(0, block.pilotStart);
        }
        writeBlock(block);
    }
    edges_.clear();
}

void TapeFramer::writeBlock(const FramedBlock& block) {
    std::fprintf(out_, "%10.3f s  block: pilot %zu halves of %.1f us (spread %.1f us), ",
                 seconds(edges_[block.pilotStart]), block.pilotHalves,
                 microseconds(block.pilotMeanTicks()), microseconds(block.pilotSpreadTicks));
    if (!block.synced) {
        std::fprintf(out_, "no sync\n");
    } else if (block.bytes.empty()) {
        std::fprintf(out_, "no bytes\n");
    } else {
        std::fprintf(out_, "%zu bytes, flag 0x%02X, check byte %s", block.bytes.size(),
                     block.bytes[0], block.checks() ? "good" : "bad");
        BlockOrigin origin;
        if (origins_ && origins_->blockOriginAt(edges_[block.pilotStart], origin)) {
            if (origin.settledFrom > 0) {
                std::fprintf(out_, "; settled byte by byte from %u readings, timed as",
                             origin.settledFrom);
            } else {
                std::fprintf(out_, ";");
            }
            std::fprintf(out_, " take %u, %s reading", origin.take, origin.reading.c_str());
        }
        std::fprintf(out_, "\n");
    }
    std::fflush(out_);
}

void TapeFramer::writeNoise(size_t from, size_t to) {
    std::fprintf(out_, "%10.3f s  no block: %zu edges over %.3f s\n", seconds(edges_[from]),
                 to - from + 1, seconds(edges_[to] - edges_[from]));
    std::fflush(out_);
}

LoggedTapeSource::LoggedTapeSource(std::unique_ptr<TapeSource> inner, FilePtr out)
    : inner_(std::move(inner)), out_(std::move(out)), framer_(out_.get(), inner_.get()) {}

LoggedTapeSource::~LoggedTapeSource() {
    framer_.finish();
}

TapeSpan LoggedTapeSource::spanAt(uint64_t tapeTick) {
    if (!started_) {
        started_ = true;
        next_ = inner_->spanAt(0).until;
    }
    // Every change up to the asked tick, each at its own tick, in order.
    while (next_ <= tapeTick && next_ != UINT64_MAX) {
        uint64_t at = next_;
        framer_.edge(at);
        next_ = inner_->spanAt(at).until;
    }
    return inner_->spanAt(tapeTick);
}

bool LoggedTapeSource::endedAt(uint64_t tapeTick) {
    return inner_->endedAt(tapeTick);
}

std::unique_ptr<TapeSource> logTapeSource(std::unique_ptr<TapeSource> source,
                                          const std::string& path, std::string& error) {
    if (!source) {
        return nullptr;
    }
    FilePtr out(std::fopen(path.c_str(), "w"));
    if (!out) {
        error = "tape log " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<LoggedTapeSource>(std::move(source), std::move(out));
}

} // namespace pc
