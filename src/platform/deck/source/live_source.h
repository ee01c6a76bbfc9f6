// The sound card's input as the tape input: what the recorder plays, read as it comes, through the
// comparator (signal/comparator.h). It holds the clock to real time. A device that stalls or
// fails never holds the program (the waits on it are bounded): the input then stands, and a block
// being read fails as a bad one.
#pragma once

#include "platform/deck/deck.h"
#include "platform/deck/source/capture_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pc {

// Where the live input's samples come from (the sound card; a test's stand-in).
class SampleCapture {
  public:
    virtual ~SampleCapture() = default;
    // Up to `count` samples, waiting at most waitMicros for the first: how many came (0: none in
    // time), -1 once the device has failed.
    virtual long read(float* samples, size_t count, uint64_t waitMicros) = 0;
    // Drops what was captured and not read yet.
    virtual void discard() = 0;
};

// `keep`, when given, keeps every sample read (capture_file.h).
std::unique_ptr<TapeSource> makeLiveTapeSource(std::unique_ptr<SampleCapture> capture,
                                               uint32_t rate,
                                               std::unique_ptr<CaptureFile> keep = nullptr);
// The sound card's input through PulseAudio; device "" is the default.
std::unique_ptr<TapeSource> openLiveTapeSource(const std::string& device, std::string& error,
                                               std::unique_ptr<CaptureFile> keep = nullptr);

} // namespace pc
