// The PC speaker on the host's sound card (PulseAudio): each tone as a square wave at its
// frequency, written to a small playback stream when the tone ends, so that sounding it never holds
// the program up for long.
#pragma once

#include "platform/pit.h"
#include "platform/tape_files.h"

#include <memory>
#include <string>

namespace pc {

// Device "" is the server's default playback device. On failure returns nullptr and sets error to
// a one-line reason.
std::unique_ptr<SpeakerSink> openLiveSpeaker(const std::string& device, std::string& error);

// The rendering behind it: a tone's square wave, as long as the tone sounded in virtual time (at
// most a second), into writer at rate samples a second.
std::unique_ptr<SpeakerSink> makeToneSpeaker(std::unique_ptr<SampleWriter> writer, uint32_t rate);

} // namespace pc
