// The tape deck's file sources and sinks behind openTapeInput and openTapeOutput: audio files
// through the comparator, tape images as their exact pulses, audio and CSW recordings, and tape
// images of the blocks the writer sent.
#pragma once

#include "platform/deck/deck.h"
#include "platform/pc/clock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pc {

// Exact time conversions: count units of 1/rate seconds -> PIT ticks, rounded to the nearest
// tick, with no overflow for any count a tape can hold.
inline uint64_t unitsToTicks(uint64_t count, uint64_t rate) {
    return count / rate * PIT_HZ + ((count % rate) * PIT_HZ + rate / 2) / rate;
}
// PIT ticks -> units of 1/rate seconds, rounded to the nearest unit.
inline uint64_t ticksToUnits(uint64_t ticks, uint64_t rate) {
    return ticks / PIT_HZ * rate + ((ticks % PIT_HZ) * rate + PIT_HZ / 2) / PIT_HZ;
}

constexpr uint32_t SPECTRUM_T_STATES_HZ = 3500000;

// Source that plays level changes in time order; subclasses produce them one at a time.
class TransitionSource : public TapeSource {
  public:
    TapeSpan spanAt(uint64_t tapeTick) override;
    bool endedAt(uint64_t tapeTick) override;

  protected:
    // The next level change: the level that holds from `tick` on. Ticks never decrease; false
    // when the input has no more changes.
    virtual bool nextTransition(uint64_t& tick, bool& level) = 0;

  private:
    void fetch();
    bool level_ = false;
    bool started_ = false;
    bool havePending_ = false;
    uint64_t pendingTick_ = 0;
    bool pendingLevel_ = false;
};

// Audio inputs opened after this use the slope comparator (deck/slope_comparator.h) in place of
// the level comparator (deck/comparator.h): better on hum and a strong baseline wobble, worse on
// heavy hiss, so it is the user's choice, not the default.
void useSlopeComparator(bool on);
// Audio file through the comparator, read from the start of fd (a regular file; the source
// keeps a descriptor of its own). channel: 0-based; a mono file has only channel 0. refused:
// libsndfile does not take the file at all (as against a file it takes that cannot be played).
std::unique_ptr<TapeSource> openAudioTapeSource(int fd, int channel, std::string& error,
                                                bool& refused);
// Tape image: a file (a regular file: a FIFO or a device is refused unread), or the bytes of one
// (name only guides the format's guess). An image cut short keeps what is whole before the cut,
// and *notice (when given) says where it ends.
std::unique_ptr<TapeSource> openImageTapeSource(const std::string& path, std::string& error);
std::unique_ptr<TapeSource> openImageTapeSource(const uint8_t* data, size_t length,
                                                const std::string& name, std::string& error,
                                                std::string* notice = nullptr);

// Audio recording: sndFormat is a libsndfile major format (SF_FORMAT_WAV, ...); 16-bit mono.
// hostError (when given) receives the errno of a file that could not be created.
std::unique_ptr<TapeSink> openAudioTapeSink(const std::string& path, int sndFormat, uint32_t rate,
                                            std::string& error, int* hostError = nullptr);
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
// The square wave rendered with band-limited steps into a writer (a file, a sound device).
std::unique_ptr<TapeSink> makeRenderingSink(std::unique_ptr<SampleWriter> writer, uint32_t rate,
                                            bool live);

// Live sound-card input and output through PulseAudio; device "" is the default.
std::unique_ptr<TapeSource> openLiveTapeSource(const std::string& device, std::string& error);
std::unique_ptr<TapeSink> openLiveTapeSink(const std::string& device, std::string& error);

// CSW 2 recording at 3,500,000 Hz (one sample per T-state), RLE coded.
std::unique_ptr<TapeSink> openCswTapeSink(const std::string& path, std::string& error,
                                          int* hostError = nullptr);

// Tape image of the blocks found in the writer's pulses: TZX (blocks, and the exact pulses of
// anything else) or TAP (the blocks' bytes only).
enum class ImageKind { TZX, TAP };
std::unique_ptr<TapeSink> openImageTapeSink(const std::string& path, ImageKind kind,
                                            std::string& error);

// One-time set-up of libspectrum with an error handler that keeps the last message instead of
// printing it; takeLibspectrumError returns and clears it.
void initLibspectrum();
std::string takeLibspectrumError();

} // namespace pc
