// What every recording of the output line shares: it starts with the first write of the data
// register (the first tape command that drives the line), at the level that write sets, takes
// only the changes of the level from there, in time order, and ends once. The files it writes
// are created and written here too, each failure kept as the host's errno.
#pragma once

#include "platform/deck/deck.h"
#include "platform/pc/unique_fd.h"

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

class RecordingSink : public TapeSink {
  public:
    void setLevel(uint64_t tick, bool high) final {
        if (finished_) {
            return;
        }
        if (!started_) {
            started_ = true;
            origin_ = lastTick_ = tick;
            level_ = high;
            started(tick);
            return;
        }
        if (high == level_) {
            return;
        }
        tick = std::max(tick, lastTick_);
        const uint64_t before = lastTick_;
        lastTick_ = tick;
        level_ = high;
        changed(tick, before);
    }
    void sync(uint64_t tick) final {
        if (!finished_ && started_) {
            synced(std::max(tick, lastTick_));
        }
    }
    void finish(uint64_t tick) final {
        if (finished_) {
            return;
        }
        finished_ = true;
        if (!started_) {
            origin_ = tick;
        }
        ended(std::max(tick, lastTick_));
    }

  protected:
    // The recording starts at `tick` (origin()), at level().
    virtual void started(uint64_t tick) { (void)tick; }
    // The level has changed to level() at `tick`; the change before came at `before`.
    virtual void changed(uint64_t tick, uint64_t before) = 0;
    // sync at `tick`, never before the last change (only once started).
    virtual void synced(uint64_t tick) { (void)tick; }
    // The recording ends at `tick`, never before the last change (called once; also when it
    // never started, with origin() then at the end).
    virtual void ended(uint64_t tick) = 0;

    bool isStarted() const { return started_; }
    bool isFinished() const { return finished_; }
    bool level() const { return level_; }
    uint64_t origin() const { return origin_; } // the tick of the recording's start
    uint64_t lastTick() const { return lastTick_; }

  private:
    bool started_ = false;
    bool finished_ = false;
    bool level_ = false;
    uint64_t origin_ = 0;
    uint64_t lastTick_ = 0;
};

// Creates (or replaces) a recording's file. On failure the descriptor is none, error says "cannot
// create the file (...)" and *hostError (when given) is the errno.
UniqueFd createRecordingFile(const std::string& path, std::string& error, int* hostError);
// Writes all `length` bytes at offset `at`: 0, or the errno of the write that failed (one that
// stores nothing is a full disk).
int writeAllAt(int fd, const uint8_t* data, size_t length, off_t at);

} // namespace pc
