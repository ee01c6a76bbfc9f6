// An audio file as the tape input: libsndfile streams its samples, a comparator
// (signal/comparator.h) turns them into level changes.
#pragma once

#include "platform/deck/deck.h"
#include "platform/deck/signal/comparator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc {

// An audio recording opened once, which any number of readers may read at once, each from the
// start and at its own pace (they read the one descriptor at offsets of their own).
class AudioFile {
  public:
    // Reads fd (a regular file; the recording keeps a descriptor of its own). channel: 0-based; a
    // mono file has only channel 0. refused: libsndfile does not take the file at all (as against
    // a file it takes that cannot be played). Null with the reason otherwise.
    static std::shared_ptr<const AudioFile> open(int fd, int channel, std::string& error,
                                                 bool& refused);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    int descriptor() const { return fd_; }
    int channel() const { return channel_; }
    uint32_t rate() const { return rate_; }

  private:
    AudioFile(int fd, int channel, uint32_t rate) : fd_(fd), channel_(channel), rate_(rate) {}
    int fd_;
    int channel_;
    uint32_t rate_;
};

// One reading of a recording: its level changes through one comparator, in ticks from the
// recording's start, a block of samples at a time.
class AudioEdges {
  public:
    AudioEdges(std::shared_ptr<const AudioFile> file, ComparatorKind kind);
    ~AudioEdges();
    AudioEdges(const AudioEdges&) = delete;
    AudioEdges& operator=(const AudioEdges&) = delete;

    // Reads the next block of samples and appends the level changes found in it (ticks, in time
    // order, never before the last given); false once the recording has ended and every change
    // has been given.
    bool next(std::vector<uint64_t>& ticks);
    // Every level change before this tick has been given.
    uint64_t settledTick() const;
    // Tells `listener` (not owned; null: none) every sample read from now on.
    void listenToSamples(SampleListener* listener);

  private:
    struct Reader;
    std::unique_ptr<Reader> reader_;
};

// The recording as the tape input, read with one comparator.
std::unique_ptr<TapeSource> makeAudioTapeSource(std::shared_ptr<const AudioFile> file,
                                                ComparatorKind kind);

// Read from the start of fd with the chosen comparator (see AudioFile::open).
std::unique_ptr<TapeSource> openAudioTapeSource(int fd, int channel, std::string& error,
                                                bool& refused);

} // namespace pc
