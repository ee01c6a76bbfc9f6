// One reading of one take, read in a thread of its own: the level changes of a recording through
// one comparator (or a tape image's pulses), framed into blocks as they come
// (signal/block_finder.h). The threads only read files and compute; the program itself stays on
// its one thread, which takes what they found.
#pragma once

#include "platform/deck/signal/block_finder.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pc {

// What a reading reads: its level changes, a stretch at a time.
class EdgeReader {
  public:
    virtual ~EdgeReader() = default;
    // Appends the next level changes (ticks from the take's start, in time order); false once
    // the take has ended and every change has been given.
    virtual bool next(std::vector<uint64_t>& ticks) = 0;
    // Every level change before this tick has been given.
    virtual uint64_t settledTick() const = 0;
};

class ReadingWorker {
  public:
    // Starts reading at once. A pilot is at least leastPilotHalves halves, and its sync comes
    // after syncAfterHalves of them (BlockFinder).
    ReadingWorker(std::unique_ptr<EdgeReader> reader, size_t leastPilotHalves,
                  size_t syncAfterHalves);
    // Stops the reading where it is.
    ~ReadingWorker();
    ReadingWorker(const ReadingWorker&) = delete;
    ReadingWorker& operator=(const ReadingWorker&) = delete;

    // Waits until every block whose pilot starts before `tick` has been found (or the take has
    // ended), and moves the blocks found since the last call to `found`. Returns the tick before
    // which every block has now been handed on: UINT64_MAX once the take has ended.
    uint64_t waitPast(uint64_t tick, std::vector<FoundBlock>& found);

  private:
    void run();

    // How far a reading runs ahead of what has been asked of it, in ticks of tape (a tape the
    // program stops reading is not read to its end in the background).
    static constexpr uint64_t AHEAD_TICKS = 120ull * 1193182;

    std::unique_ptr<EdgeReader> reader_;
    BlockFinder finder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Shared, under mutex_.
    std::deque<FoundBlock> found_;
    uint64_t progress_ = 0;
    uint64_t asked_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace pc
