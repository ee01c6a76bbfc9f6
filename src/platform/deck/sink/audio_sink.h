// The output as an audio recording: the square wave rendered with band-limited steps, so that
// every level change sits at its exact time between two samples, into a file (libsndfile) or a
// sound device.
#pragma once

#include "platform/deck/deck.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pc {

// Where a rendering sink's 16-bit mono samples go.
class SampleWriter {
  public:
    virtual ~SampleWriter() = default;
    virtual void write(const short* samples, size_t count) = 0;
    // A device with less than half of its queue left to play.
    virtual bool starved() { return false; }
    // The host errno of the first write that failed (0: none); the writer then takes no more.
    virtual int failure() const { return 0; }
    // Completes the file (called once, at the end of the recording).
    virtual void close() {}
};

// The square wave rendered into a writer; live: a sound device, fed as the clock goes.
std::unique_ptr<TapeSink> makeRenderingSink(std::unique_ptr<SampleWriter> writer, uint32_t rate,
                                            bool live);

// An audio file: sndFormat is a libsndfile major format (SF_FORMAT_WAV, ...); 16-bit mono.
// hostError (when given) receives the errno of a file that could not be created.
std::unique_ptr<TapeSink> openAudioTapeSink(const std::string& path, int sndFormat, uint32_t rate,
                                            std::string& error, int* hostError = nullptr);

// The sound card's output through PulseAudio; device "" is the default.
std::unique_ptr<TapeSink> openLiveTapeSink(const std::string& device, std::string& error);

} // namespace pc
