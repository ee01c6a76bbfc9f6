/*
 * Plays nextTransition's changes as spans with one change held in hand, applied once its tick is
 * reached; applied changes are gone, so queries must not go back in time.
 */
#include "platform/deck/source/transition_source.h"

namespace pc {

TapeSpan TransitionSource::spanAt(uint64_t tapeTick) {
    if (!started_) {
        started_ = true;
        fetch();
    }
    while (havePending_ && pendingTick_ <= tapeTick) {
        level_ = pendingLevel_;
        fetch();
    }
    return TapeSpan{level_, havePending_ ? pendingTick_ : UINT64_MAX};
}

bool TransitionSource::endedAt(uint64_t tapeTick) {
    // Takes up the changes due by now first.
    spanAt(tapeTick);
    return !havePending_;
}

void TransitionSource::fetch() {
    uint64_t tick = 0;
    bool level = false;
    havePending_ = nextTransition(tick, level);
    if (havePending_) {
        pendingTick_ = tick;
        pendingLevel_ = level;
    }
}

} // namespace pc
