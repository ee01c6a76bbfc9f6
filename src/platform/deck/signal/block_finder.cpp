#include "platform/deck/signal/block_finder.h"

#include <cmath>

namespace pc {
namespace {

// As the framer judges a pilot's halves: within a quarter of the run's first.
constexpr double PILOT_TOLERANCE = 0.25;
// Of the pilot's mean: a longer half before the sync is passed over (as the framer does).
constexpr double SYNC_MOST = 0.7;
// A clean block: its pilot's halves within this part of their mean, its sync's at most this part
// of the pilot's mean, each bit's period within this part of its value's mean and each of its
// halves within this part of half of it. A loader's thresholds lie between the kinds (a standard
// pilot period 1,478 ticks against a least of 1,195, a 0 of 583 and a 1 of 1,166 against 836, a
// sync half of 251 against a most of 507), at whatever speed the tape ran.
constexpr double CLEAN_PILOT = 0.15;
constexpr double CLEAN_SYNC = 0.5;
constexpr double CLEAN_PERIOD = 0.2;
constexpr double CLEAN_HALF = 0.35;

bool inRun(uint16_t half, uint16_t first) {
    return std::abs(double(half) - double(first)) <= PILOT_TOLERANCE * double(first);
}

bool near(double value, double mean, double tolerance) {
    return std::abs(value - mean) <= tolerance * mean;
}

// Whether the framed block's halves lie well within their kinds' lengths.
bool isClean(const std::vector<uint16_t>& halves, const FramedBlock& b) {
    if (!b.synced || b.bytes.empty() || b.syncAt != b.pilotStart + b.pilotHalves) {
        return false;
    }
    const double pilot = b.pilotMeanTicks();
    for (size_t i = b.pilotStart; i < b.syncAt; ++i) {
        if (!near(double(halves[i]), pilot, CLEAN_PILOT)) {
            return false;
        }
    }
    if (double(halves[b.syncAt]) > CLEAN_SYNC * pilot ||
        double(halves[b.syncAt + 1]) > CLEAN_SYNC * pilot) {
        return false;
    }
    const double zero = b.zeroHalves ? 2.0 * double(b.zeroTicks) / double(b.zeroHalves) : 0.0;
    const double one = b.oneHalves ? 2.0 * double(b.oneTicks) / double(b.oneHalves) : 0.0;
    for (size_t i = b.syncAt + 2; i + 2 <= b.end; i += 2) {
        const double period = double(halves[i]) + double(halves[i + 1]);
        const double mean = std::abs(period - zero) < std::abs(period - one) ? zero : one;
        if (!near(period, mean, CLEAN_PERIOD) || !near(double(halves[i]), mean / 2, CLEAN_HALF) ||
            !near(double(halves[i + 1]), mean / 2, CLEAN_HALF)) {
            return false;
        }
    }
    return true;
}

} // namespace

size_t FoundBlock::pilotSpanHalves() const {
    if (block.pilotHalves == 0 || !block.synced || syncTick <= pilotTick) {
        return block.pilotHalves;
    }
    const size_t span = size_t(std::llround(double(syncTick - pilotTick) / block.pilotMeanTicks()));
    return span > block.pilotHalves ? span : block.pilotHalves;
}

void BlockFinder::edge(uint64_t tick, std::vector<FoundBlock>& found) {
    const uint64_t index = edges_++;
    if (!open_) {
        open_ = true;
        firstTick_ = lastTick_ = tick;
        firstEdge_ = index;
        return;
    }
    const uint64_t half = tick - lastTick_;
    if (half >= BLOCK_GAP_TICKS || halves_.size() >= MOST_HALVES) {
        endStretch(found);
        firstTick_ = lastTick_ = tick;
        firstEdge_ = index;
        return;
    }
    const auto h = uint16_t(half);
    const uint64_t from = lastTick_; // the edge that starts this half
    lastTick_ = tick;
    switch (phase_) {
    case Phase::Search:
        search(h, from, index - 1);
        return;
    case Phase::Pilot:
        halves_.push_back(h);
        if (inRun(h, halves_[0])) {
            pilotTicks_ += h;
            return;
        }
        pilotEnd_ = halves_.size() - 1;
        phase_ = Phase::Sync;
        sync(h);
        return;
    case Phase::Sync:
        halves_.push_back(h);
        sync(h);
        return;
    case Phase::Bits:
        halves_.push_back(h);
        // A bit as long as the reader's time-out ends the block: the reader judges it on the
        // bytes before, and looks for a pilot from there on.
        if (halves_.size() > bitsFrom_ && (halves_.size() - bitsFrom_) % 2 == 0 &&
            uint32_t(halves_[halves_.size() - 2]) + h >= BLOCK_GAP_TICKS) {
            const uint16_t first = halves_[halves_.size() - 2];
            halves_.resize(halves_.size() - 2);
            frame(found);
            phase_ = Phase::Search;
            halves_.clear();
            search(first, from - first, index - 2);
            search(h, from, index - 1);
        }
        return;
    }
}

void BlockFinder::search(uint16_t h, uint64_t from, uint64_t fromEdge) {
    if (!halves_.empty() && !inRun(h, halves_[0])) {
        // The run ends short of a pilot: nothing of it can be a block's.
        halves_.clear();
    }
    if (halves_.empty()) {
        firstTick_ = from;
        firstEdge_ = fromEdge;
    }
    halves_.push_back(h);
    if (halves_.size() >= leastPilotHalves_) {
        phase_ = Phase::Pilot;
        pilotTicks_ = 0;
        for (uint16_t p : halves_) {
            pilotTicks_ += p;
        }
    }
}

void BlockFinder::sync(uint16_t h) {
    // As the framer passes over long halves before the sync; its two halves start the bits.
    if (double(h) > SYNC_MOST * double(pilotTicks_) / double(pilotEnd_)) {
        return;
    }
    if (halves_.size() - 1 < syncAfterHalves_) {
        // Too soon for a loader's sync: it counts its pilot again from the next half.
        halves_.clear();
        phase_ = Phase::Search;
        return;
    }
    phase_ = Phase::Bits;
    bitsFrom_ = halves_.size() + 1;
}

void BlockFinder::quiet(uint64_t tick, std::vector<FoundBlock>& found) {
    if (open_ && tick >= lastTick_ + BLOCK_GAP_TICKS) {
        endStretch(found);
        open_ = false;
    }
    if (!open_ && tick > quietFrom_) {
        quietFrom_ = tick;
    }
}

void BlockFinder::finish(std::vector<FoundBlock>& found) {
    if (open_) {
        endStretch(found);
        open_ = false;
    }
    quietFrom_ = UINT64_MAX;
}

uint64_t BlockFinder::earliestStart() const {
    if (!open_) {
        return quietFrom_;
    }
    return halves_.empty() ? lastTick_ : firstTick_;
}

void BlockFinder::endStretch(std::vector<FoundBlock>& found) {
    if (phase_ != Phase::Search) {
        frame(found);
    }
    halves_.clear();
    phase_ = Phase::Search;
}

void BlockFinder::frame(std::vector<FoundBlock>& found) {
    FoundBlock f;
    if (frameBlock(halves_.data(), halves_.size(), leastPilotHalves_, f.block)) {
        uint64_t at = firstTick_;
        f.pilotTick = at;
        f.pilotEdge = firstEdge_;
        for (size_t i = 0; i < halves_.size(); ++i) {
            if (f.block.synced && i == f.block.syncAt) {
                f.syncTick = at;
                f.syncHalves[0] = halves_[i];
                f.syncHalves[1] = halves_[i + 1];
            }
            if (i == f.block.end) {
                f.endTick = at;
            }
            at += halves_[i];
        }
        if (f.block.end >= halves_.size()) {
            f.endTick = at;
        }
        f.stretchEndTick = at;
        f.clean = isClean(halves_, f.block);
        found.push_back(std::move(f));
    }
}

} // namespace pc
