// The tape deck behind the parallel port: one input (the status register's bit 3, which the deck
// latches for the port bus, pc/input_latch.h) and one output (the data register), each a level as
// a function of virtual time; or, in their place, a cable to the host's own port (cable/port.h).
// What the tape files are is deck/open.h's; the rooms below hold what plays into the input
// (source/: audio through the comparator, signal/, and tape images, image/), what records the
// output (sink/), the cable (cable/) and the tape log (log/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pc {

class ParallelPort;

// A stretch of constant input level: `level` holds from the asked tape tick up to, not
// including, `until` (UINT64_MAX when the input never changes again).
struct TapeSpan {
    bool level = false;
    uint64_t until = UINT64_MAX;
};

// Where a block the input plays came from, for an input that chooses among several readings of
// a recording and several takes of a tape (deck/merge/).
struct BlockOrigin {
    unsigned take = 1;        // 1 for the first take
    std::string reading;      // the reading's name ("level", "slope", ...)
    unsigned settledFrom = 0; // settled byte by byte from this many readings (0: as one read it)
};

// Told the samples an audio input reads, in order, for a gauge of the signal (the tape report).
class SampleListener {
  public:
    virtual ~SampleListener() = default;
    // Full scale is -1 to 1; one recording keeps one rate.
    virtual void samples(const float* samples, size_t count, uint32_t sampleRate) = 0;
};

// Something that plays into the input. Tape time starts at 0 and moves only while the motor runs
// (interrupts disabled). Queries never go backwards in time.
class TapeSource {
  public:
    virtual ~TapeSource() = default;
    virtual TapeSpan spanAt(uint64_t tapeTick) = 0;
    // True once nothing more will ever come at or after tapeTick.
    virtual bool endedAt(uint64_t tapeTick) = 0;
    // A live device: the virtual clock is then held to real time.
    virtual bool isLive() const { return false; }
    // Where the block played from tapeTick on (its pilot's first edge) came from; false for an
    // input that plays one reading only.
    virtual bool blockOriginAt(uint64_t tapeTick, BlockOrigin& origin) const {
        (void)tapeTick;
        (void)origin;
        return false;
    }
    // Tells `listener` (not owned; null: none) every sample the input reads from now on. An
    // input of exact pulses (a tape image) has none to tell.
    virtual void listenToSamples(SampleListener* listener) { (void)listener; }
};

// Something that records the output line. Times are virtual ticks since the machine started. The
// deck passes the first write of the data register even when it leaves the level as it was, so
// that a recording can start there: with the first tape command that drives the line. From there
// on the virtual clock runs through every pause of the writer, so the pauses are recorded too.
class TapeSink {
  public:
    virtual ~TapeSink() = default;
    virtual void setLevel(uint64_t tick, bool high) = 0;
    // Called once when the program ends (also after a signal): complete the file.
    virtual void finish(uint64_t tick) = 0;
    virtual bool isLive() const { return false; }
    // A live sink: virtual time has reached tick with the line steady since the last change, so
    // what is due can be played (called every few milliseconds while the clock keeps real time).
    virtual void advance(uint64_t tick) { (void)tick; }
    // A live sink whose device has played most of what it was given: it needs samples sooner
    // than real time brings them (a sound card whose clock runs fast).
    virtual bool starved() { return false; }
    // Writes out everything the line has done up to tick that no later change can alter, so
    // that a block counts as recorded only once it is in the file.
    virtual void sync(uint64_t tick) { (void)tick; }
    // The host errno of the recording's first failure, 0 while it holds. A failed recording
    // takes nothing more; what it had written stays a file that reads.
    virtual int failure() const { return 0; }
    // After finish: what the user should hear about the recording (lines without the program's
    // name; empty when there is nothing to say), and whether it could not be written in full.
    virtual std::string note() const { return {}; }
    virtual bool failed() const { return failure() != 0; }
};

void setTapeSource(std::unique_ptr<TapeSource> source); // null: nothing, the input never changes
void setTapeSink(std::unique_ptr<TapeSink> sink);       // null: nothing
TapeSource* tapeSource();
TapeSink* tapeSink();

// Tape position of the input, in ticks, and whether it has played to its end.
uint64_t tapeInputPosition();
bool tapeInputEnded();
// While the motor runs: the virtual tick of the input's next change of level (UINT64_MAX when
// none is to come); now when it is not known ahead (a live input, the cable) or the motor stands.
uint64_t tapeInputChangeTick();
// Completes the output (the program ends).
void finishTapeOutput();
// Brings the output up to now (everything the line has done that no later change can alter
// is in the file) and returns the host errno of its first failure, 0 while it holds.
int syncTapeOutput();
// Why the output failed, as the host says it ("No space left on device"); empty while it holds.
std::string tapeOutputFailure();
// The output's note and failure after finishTapeOutput (see TapeSink).
std::string tapeOutputNote();
bool tapeOutputFailed();

// The motor: the input moves while it runs. Driven by the interrupt flag.
void tapeMotor(bool running);

// Attaches a port of the host as the virtual PC's first parallel port (null: the deck's own source
// and sink again). While it is attached every read of the status register reads it, every write
// of the data register writes it, and the virtual clock keeps to the line's real time.
void setParallelCable(std::unique_ptr<ParallelPort> port);
ParallelPort* parallelCable();

void resetTapeDeck(); // also attaches the parallel port's data and status registers
// Re-attaches the parallel port at another base (0: none).
void attachParallelPort(uint16_t base);

} // namespace pc
