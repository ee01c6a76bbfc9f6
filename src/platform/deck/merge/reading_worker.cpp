/*
 * Frames one reader's level changes into blocks on a background thread. Each stretch is read and
 * framed without the lock, then its blocks and the new progress are published together. The thread
 * sleeps once far enough ahead, until waitPast raises asked_ or the destructor stops it.
 */
#include "platform/deck/merge/reading_worker.h"

#include <algorithm>

namespace pc {

ReadingWorker::ReadingWorker(std::unique_ptr<EdgeReader> reader, size_t leastPilotHalves,
                             size_t syncAfterHalves)
    : reader_(std::move(reader)), finder_(leastPilotHalves, syncAfterHalves) {
    thread_ = std::thread([this] { run(); });
}

ReadingWorker::~ReadingWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so the worker cannot miss it between testing its condition and
        // sleeping; the join still waits out a stretch being read.
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

uint64_t ReadingWorker::waitPast(uint64_t tick, std::vector<FoundBlock>& found) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (tick > asked_) {
        asked_ = tick;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return progress_ >= tick; });
    for (FoundBlock& block : found_) {
        found.push_back(std::move(block));
    }
    found_.clear();
    return progress_;
}

void ReadingWorker::run() {
    std::vector<uint64_t> ticks;
    std::vector<FoundBlock> found;
    for (bool more = true; more;) {
        ticks.clear();
        more = reader_->next(ticks);
        for (uint64_t tick : ticks) {
            finder_.edge(tick, found);
        }
        if (more) {
            finder_.quiet(reader_->settledTick(), found);
        } else {
            finder_.finish(found);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        for (FoundBlock& block : found) {
            found_.push_back(std::move(block));
        }
        found.clear();
        progress_ = finder_.earliestStart();
        changed_.notify_all();
        // The min keeps the unsigned lead at 0 when asked_ is past progress_: 500 against 800
        // gives 500 - 500, not a wrapped value that would leave both threads waiting.
        changed_.wait(lock, [&] {
            return stop_ || progress_ == UINT64_MAX ||
                   progress_ - std::min(progress_, asked_) < AHEAD_TICKS;
        });
        if (stop_) {
            return;
        }
    }
}

} // namespace pc
