// A live output behind the PC's ports (a sound card playing the tape output), as the clock sees
// it while it keeps real time: it is let play up to now before the clock waits, and asked whether
// its device runs dry (its clock is faster than the host's: the virtual clock must run ahead of
// real time until it is fed again). The tape deck attaches itself at reset.
#pragma once

namespace pc::live_output {

struct Device {
    void (*advance)() = nullptr; // plays what is due up to now
    bool (*starved)() = nullptr; // less than half its queue left to play
};
void attach(const Device& device); // an empty Device: none

void advance();
bool starved();

} // namespace pc::live_output
