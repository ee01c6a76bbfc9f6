// The shape of a file source: level changes played in time order, one at a time, as spans.
#pragma once

#include "platform/deck/deck.h"

#include <cstdint>

namespace pc {

class TransitionSource : public TapeSource {
  public:
    TapeSpan spanAt(uint64_t tapeTick) override;
    bool endedAt(uint64_t tapeTick) override;

  protected:
    // The next level change: the level that holds from `tick` on. Ticks never decrease; false
    // when the input has no more changes.
    virtual bool nextTransition(uint64_t& tick, bool& level) = 0;

  private:
    void fetch();
    bool level_ = false;
    bool started_ = false;
    bool havePending_ = false;
    uint64_t pendingTick_ = 0;
    bool pendingLevel_ = false;
};

} // namespace pc
