// The front end of a scripted or headless run: keys come from a key script, and the screen lives
// in video memory (or on a terminal front end that takes over when the script ends).
#pragma once

#include "frontend/script/key_script.h"
#include "platform/machine.h"


namespace frontend {

// Exit status of a headless run that waits for a key when the script has none left.
constexpr int EXIT_SCRIPT_ENDED = 3;

class ScriptFrontEnd : public pc::FrontEnd {
  public:
    // next: the front end that takes over when the script ends (null: headless).
    ScriptFrontEnd(KeyScript keys, pc::FrontEnd* next);

    void pump() override;
    void waitForKey() override;
    uint64_t nextEventTick() override;

    bool scriptEnded() const { return keys_.empty(); }

  private:
    void press(const ScriptKey& key);
    bool due(const ScriptKey& key);
    bool tapeHasPlayedToItsEnd();
    // The earliest virtual tick at which a key for the tape's end can be due.
    uint64_t tapeEndDueTick();

    KeyScript keys_;
    pc::FrontEnd* next_;
    uint64_t lastNextPumpMicros_ = 0;
    // Where the tape stood when its input was first seen at its end.
    bool endSeen_ = false;
    uint64_t endSeenAt_ = 0;
};

} // namespace frontend
