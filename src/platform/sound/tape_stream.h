// The sound card's streams for the tape deck (deck/source/live_source.cpp,
// deck/sink/live_sink.cpp): 44.1 kHz, captured in fragments of 10 ms, played with a quarter of a
// second queued. Platform-internal; only built with PulseAudio.
#pragma once

#include "platform/sound/pulse_stream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pc {

constexpr uint32_t TAPE_STREAM_RATE = 44100;

inline std::unique_ptr<PulseStream> openTapeStream(pa_stream_direction_t direction,
                                                   pa_sample_format_t format,
                                                   const std::string& device, std::string& error) {
    // Playback keeps a quarter of a second queued: the program follows the host's clock, the
    // card its own, and the queue takes up their difference over a long tape.
    uint32_t bytes = uint32_t(pa_sample_size_of_format(format)) * (TAPE_STREAM_RATE / 20); // 50 ms
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = bytes * 5;
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = bytes / 5;
    const char* name = direction == PA_STREAM_RECORD ? "tape input" : "tape output";
    return PulseStream::open(direction, format, TAPE_STREAM_RATE, attr, device, name, error);
}

} // namespace pc
