#include "platform/deck/log/tape_log.h"

#include "platform/pc/clock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace pc {
namespace {

// Silence this long ends a stretch of signal: the reader's own time-out for an edge.
constexpr uint64_t GAP_TICKS = 2145;
// A pilot: at least this many halves in a row within a quarter of their mean.
constexpr size_t PILOT_MIN_HALVES = 256;
constexpr double PILOT_TOLERANCE = 0.25;

double seconds(uint64_t tick) {
    return double(tick) / double(PIT_HZ);
}

double microseconds(double ticks) {
    return ticks * 1e6 / double(PIT_HZ);
}

} // namespace

void TapeFramer::edge(uint64_t tick) {
    if (!edges_.empty() && tick - edges_.back() >= GAP_TICKS) {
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
    // The pilot: the longest run of even halves ending where the halves first fall short.
    size_t runStart = 0;
    size_t bestStart = 0, bestEnd = 0;
    for (size_t i = 1; i < edges_.size(); ++i) {
        double half = double(edges_[i] - edges_[i - 1]);
        double first = double(edges_[runStart + 1] - edges_[runStart]);
        if (std::abs(half - first) > PILOT_TOLERANCE * first) {
            if (i - 1 - runStart > bestEnd - bestStart) {
                bestStart = runStart;
                bestEnd = i - 1;
            }
            runStart = i - 1;
        }
    }
    if (edges_.size() - 1 - runStart > bestEnd - bestStart) {
        bestStart = runStart;
        bestEnd = edges_.size() - 1;
    }
    if (bestEnd - bestStart < PILOT_MIN_HALVES) {
        writeNoise(0, edges_.size() - 1);
    } else {
        if (bestStart > 0) {
            writeNoise(0, bestStart);
        }
        edges_.erase(edges_.begin(), edges_.begin() + long(bestStart));
        writeBlock(bestEnd - bestStart);
    }
    edges_.clear();
}

void TapeFramer::writeBlock(size_t pilotEnd) {
    // The pilot's halves: mean and spread.
    double sum = 0.0, squares = 0.0;
    for (size_t i = 1; i <= pilotEnd; ++i) {
        double half = double(edges_[i] - edges_[i - 1]);
        sum += half;
        squares += half * half;
    }
    const double halves = double(pilotEnd);
    const double mean = sum / halves;
    const double spread = std::sqrt(std::max(0.0, squares / halves - mean * mean));
    // After the pilot: the sync (two short halves), then the bits, each a period of two halves:
    // a 1 is about twice as long as a 0, and the threshold between them lies at 0.59 of a pilot
    // period, whatever the tape's speed.
    size_t i = pilotEnd;
    const double syncMax = 0.7 * mean;
    while (i + 1 < edges_.size() && double(edges_[i + 1] - edges_[i]) > syncMax) {
        ++i;
    }
    std::vector<uint8_t> bytes;
    bool synced = i + 2 < edges_.size();
    if (synced) {
        i += 2; // the sync's two halves
        const double oneMin = 0.59 * 2.0 * mean;
        uint8_t byte = 0;
        int bits = 0;
        for (; i + 2 < edges_.size(); i += 2) {
            double period = double(edges_[i + 2] - edges_[i]);
            byte = uint8_t(byte << 1 | (period >= oneMin ? 1 : 0));
            if (++bits == 8) {
                bytes.push_back(byte);
                byte = 0;
                bits = 0;
            }
        }
    }
    uint8_t check = 0;
    for (uint8_t b : bytes) {
        check ^= b;
    }
    std::fprintf(out_, "%10.3f s  block: pilot %zu halves of %.1f us (spread %.1f us), ",
                 seconds(edges_[0]), pilotEnd, microseconds(mean), microseconds(spread));
    if (!synced) {
        std::fprintf(out_, "no sync\n");
    } else if (bytes.empty()) {
        std::fprintf(out_, "no bytes\n");
    } else {
        std::fprintf(out_, "%zu bytes, flag 0x%02X, check byte %s\n", bytes.size(), bytes[0],
                     check == 0 ? "good" : "bad");
    }
    std::fflush(out_);
}

void TapeFramer::writeNoise(size_t from, size_t to) {
    std::fprintf(out_, "%10.3f s  no block: %zu edges over %.3f s\n", seconds(edges_[from]),
                 to - from + 1, seconds(edges_[to] - edges_[from]));
    std::fflush(out_);
}

LoggedTapeSource::LoggedTapeSource(std::unique_ptr<TapeSource> inner, FilePtr out)
    : inner_(std::move(inner)), out_(std::move(out)), framer_(out_.get()) {}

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
