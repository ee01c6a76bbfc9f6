// Channel 2 of the programmable interval timer, the system control port 0x61 (gate in bit 0,
// speaker data in bit 1) and the speaker that channel 2 drives.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

// A tone the speaker sounded: channel 2 as a square wave with both bits of port 0x61 set.
struct Tone {
    uint32_t divisor = 0;     // channel 2's count (65536 for 0)
    uint32_t frequencyHz = 0; // PIT_HZ / divisor, rounded
    uint64_t startTick = 0;
    uint64_t durationTicks = 0;
    uint32_t durationMs() const; // rounded to whole milliseconds
};

// Tones sounded since reset, the latest few thousand of them (a tone still sounding is not
// listed until it ends).
const std::vector<Tone>& speakerTones();
void clearSpeakerTones();
bool speakerSounding();

// Something that plays the speaker on the host (a sound device); optional.
class SpeakerSink {
  public:
    virtual ~SpeakerSink() = default;
    virtual void toneOn(uint32_t frequencyHz) = 0;
    virtual void toneOff() = 0;
};
void setSpeakerSink(SpeakerSink* sink);

// The count that channel 2 would show if latched now (for tests).
uint16_t pitChannel2Count();

void resetPit(); // also attaches ports 0x42, 0x43 and 0x61

} // namespace pc
