#include "platform/deck/signal/block_finder.h"

#include <cmath>

namespace pc {
namespace {

// As the framer judges a pilot's halves: within a quarter of the run's first.
constexpr double PILOT_TOLERANCE = 0.25;

bool inRun(uint16_t half, uint16_t first) {
    return std::abs(double(half) - double(first)) <= PILOT_TOLERANCE * double(first);
}

} // namespace

void BlockFinder::edge(uint64_t tick, std::vector<FoundBlock>& found) {
    if (!open_) {
        open_ = true;
        firstTick_ = lastTick_ = tick;
        return;
    }
    const uint64_t half = tick - lastTick_;
    if (half >= BLOCK_GAP_TICKS || halves_.size() >= MOST_HALVES) {
        endStretch(found);
        firstTick_ = lastTick_ = tick;
        return;
    }
    const auto h = uint16_t(half);
    if (!pilot_ && !halves_.empty() && !inRun(h, halves_[0])) {
        // The run ends short of a pilot: nothing of it can be a block's.
        firstTick_ = lastTick_;
        halves_.clear();
    }
    halves_.push_back(h);
    lastTick_ = tick;
    if (!pilot_ && halves_.size() >= leastPilotHalves_) {
        pilot_ = true;
    }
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
    FoundBlock f;
    if (pilot_ && frameBlock(halves_.data(), halves_.size(), leastPilotHalves_, f.block)) {
        uint64_t at = firstTick_;
        f.pilotTick = at;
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
        found.push_back(std::move(f));
    }
    halves_.clear();
    pilot_ = false;
}

} // namespace pc
