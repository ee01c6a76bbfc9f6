#include "frontend/script_frontend.h"

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/tape_deck.h"

#include <cmath>

namespace frontend {
namespace {

constexpr uint32_t SCRIPT_HOLD_MS = 100;
constexpr uint64_t NEXT_PUMP_INTERVAL_MICROS = 15000;

uint64_t secondsToTicks(double seconds) {
    return uint64_t(std::llround(seconds * double(pc::PIT_HZ)));
}

// A tape read is waiting on an input that has played to its end (or on no input at all).
bool tapeWaitsPastItsEnd() { return pc::clockState.pacedWhileWaiting; }

} // namespace

ScriptFrontEnd::ScriptFrontEnd(const std::vector<ScriptKey>& keys, pc::FrontEnd* next)
    : keys_(keys.begin(), keys.end()), next_(next) {}

bool ScriptFrontEnd::due(const ScriptKey& key) const {
    switch (key.when) {
    case ScriptKey::When::NextRead:
        return false;
    case ScriptKey::When::AtSeconds:
        return pc::now() >= secondsToTicks(key.seconds);
    case ScriptKey::When::AtTapeEnd:
        return pc::tapeInputEnded();
    }
    return false;
}

void ScriptFrontEnd::press(const ScriptKey& key) {
    pc::pressKey(key.character, key.scanCode, SCRIPT_HOLD_MS);
}

void ScriptFrontEnd::pump() {
    while (!keys_.empty() && due(keys_.front())) {
        press(keys_.front());
        keys_.pop_front();
    }
    if (keys_.empty() && !next_ && tapeWaitsPastItsEnd()) {
        throw pc::ProcessExit(EXIT_SCRIPT_ENDED);
    }
    if (next_) {
        uint64_t real = pc::realMicros();
        if (real - lastNextPumpMicros_ >= NEXT_PUMP_INTERVAL_MICROS) {
            lastNextPumpMicros_ = real;
            next_->pump();
        }
    }
}

void ScriptFrontEnd::waitForKey() {
    if (!keys_.empty()) {
        // A plain key is pressed at this read; so is a timed key still waiting.
        press(keys_.front());
        keys_.pop_front();
        return;
    }
    if (next_) {
        next_->waitForKey();
        return;
    }
    throw pc::ProcessExit(EXIT_SCRIPT_ENDED);
}

uint64_t ScriptFrontEnd::nextEventTick() {
    uint64_t next = next_ ? next_->nextEventTick() : UINT64_MAX;
    if (keys_.empty()) {
        return next;
    }
    const ScriptKey& key = keys_.front();
    if (key.when == ScriptKey::When::AtSeconds) {
        return std::min(next, secondsToTicks(key.seconds));
    }
    if (key.when == ScriptKey::When::AtTapeEnd && !pc::interruptsEnabled()) {
        return pc::now(); // look at every check while the tape runs
    }
    return next;
}

} // namespace frontend
