// Tape signals for tests and benchmarks: standard-speed tape images built with libspectrum,
// level changes rendered to audio files with the faults of real recordings, and in-memory
// sources with exact edge times. Everything is generated when the test runs.
#pragma once

#include "platform/deck/deck.h"

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// The ZX Spectrum ROM's timing, in T-states (3.5 MHz).
constexpr uint32_t ROM_PILOT_T = 2168;
constexpr uint32_t ROM_SYNC1_T = 667;
constexpr uint32_t ROM_SYNC2_T = 735;
constexpr uint32_t ROM_ZERO_T = 855;
constexpr uint32_t ROM_ONE_T = 1710;
constexpr uint32_t ROM_HEADER_PILOT_PULSES = 8063; // flag byte < 0x80
constexpr uint32_t ROM_DATA_PILOT_PULSES = 3223;

// A block as it goes over the tape: flag, payload, and the check byte that makes the XOR 0.
std::vector<uint8_t> spectrumBlock(uint8_t flag, const std::vector<uint8_t>& payload);
// A 19-byte header block (type 3, CODE) for a payload of `length` bytes.
std::vector<uint8_t> headerBlock(const std::string& name, uint16_t length, uint16_t start = 32768);

enum class ImageFormat { TAP, TZX };
// A tape image of standard-speed blocks (each followed by pauseMs of silence; TZX only).
std::vector<uint8_t> makeTapeImage(const std::vector<std::vector<uint8_t>>& blocks,
                                   ImageFormat format, uint32_t pauseMs = 1000);

// The pulses (T-states) of one standard-speed block: pilot, the two sync pulses, the bits.
std::vector<uint32_t> standardBlockPulses(const std::vector<uint8_t>& block);
// Edge ticks of pulses laid end to end from startT (T-states): one more edge than pulses.
// The running total is converted, as an exact player does.
std::vector<uint64_t> pulseEdgeTicks(const std::vector<uint32_t>& pulsesT, uint64_t startT = 0);

// The ticks at which a source's level changes, up to (not including) limit.
std::vector<uint64_t> collectEdges(pc::TapeSource& source, uint64_t limit = UINT64_MAX);
// The edges of a tape image's bytes (name guides the format's guess); none, with a failed
// expectation, when it does not open.
std::vector<uint64_t> imageEdges(const std::vector<uint8_t>& image, const std::string& name);
// The first `length` bytes.
std::vector<uint8_t> head(const std::vector<uint8_t>& bytes, size_t length);
// A 32-bit little-endian field.
void putLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

// A source playing level changes at given ticks: the level starts low and changes at each.
class EdgeListSource : public pc::TapeSource {
  public:
    explicit EdgeListSource(std::vector<uint64_t> edgeTicks, bool initialLevel = false);
    // From run lengths: a change at startTick, then one after each run.
    static EdgeListSource fromRuns(const std::vector<uint64_t>& runTicks, uint64_t startTick = 0,
                                   bool initialLevel = false);
    pc::TapeSpan spanAt(uint64_t tapeTick) override;
    bool endedAt(uint64_t tapeTick) override;

  private:
    std::vector<uint64_t> edges_;
    bool initialLevel_;
    size_t next_ = 0;
};

// A temporary directory (mkdtemp under the system's temp dir), removed with its files.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);

// Files of this process cannot grow past a size while it lives: a write that would cross it
// stores what fits and then fails (EFBIG), as on a file system that fills up.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    uint64_t savedLimit_ = 0;
    void (*savedHandler_)(int) = nullptr;
};

enum class SampleFormat { U8, PCM16, PCM24, PCM32, FLOAT };
enum class AudioContainer { WAV, FLAC, AIFF };

// How a rendered recording differs from a clean one.
struct Degradation {
    uint32_t rate = 44100;
    SampleFormat format = SampleFormat::PCM16;
    AudioContainer container = AudioContainer::WAV;
    int channels = 1;
    int signalChannel = 0;  // the other channels carry an unrelated tone
    double amplitude = 0.7; // of full scale
    bool invert = false;
    double dcOffset = 0.0;        // of full scale
    double dcWander = 0.0;        // a slow (0.5 Hz) wander of the DC level, of full scale
    double snrDb = 1000.0;        // white noise against the signal's power
    double lowPassHz = 0.0;       // a dull tape: second-order low-pass at this cut-off (0: none)
    double speed = 1.0;           // > 1: the tape runs fast and every time shrinks
    double clicksPerSecond = 0.0; // 20-45 us (at least a sample) at 1.2 times the amplitude
    uint32_t seed = 1;
};

// Renders a source's level changes, up to endTick, as an audio file.
void renderToAudio(const std::string& path, pc::TapeSource& source, uint64_t endTick,
                   const Degradation& how = {});
// The same for a tape image's pulses (its bytes, as makeTapeImage gives them); ends one second
// after the last edge.
void renderImageToAudio(const std::string& path, const std::vector<uint8_t>& image,
                        const Degradation& how = {});
// The same for an edge list (the level starts low); ends one second after the last edge.
void renderEdgesToAudio(const std::string& path, const std::vector<uint64_t>& edgeTicks,
                        const Degradation& how = {});

// A long recording for benchmarks: pairs of a header and a 6,000-byte block of random data with
// the ROM's timing, slightly dull and noisy, rendered for `seconds` into an audio file.
void renderLongRecording(const std::string& path, double seconds);

} // namespace test
