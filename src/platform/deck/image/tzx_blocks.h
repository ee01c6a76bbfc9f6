// The TZX blocks the deck writes, appended to a libspectrum tape, and the tape written out: one
// place for the image sink (the writer's blocks) and the digitiser (a whole tape) alike. Lengths
// are T-states (3.5 MHz), pauses milliseconds.
#pragma once

#include <libspectrum.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pc {

// What the fields can hold.
constexpr uint32_t TZX_MAX_PAUSE_MS = 65535;
constexpr uint32_t TZX_MAX_PULSE_T = 65535;
constexpr size_t TZX_MAX_PILOT_PULSES = 65535;
constexpr size_t TZX_MAX_STANDARD_BYTES = 65535; // ID 0x10, and a TAP entry: 16-bit length
constexpr size_t TZX_MAX_TURBO_BYTES = 0xFFFFFF; // IDs 0x11 and 0x14: 24-bit length
// The header of a TZX file, before its first block ("ZXTape!", 0x1A, the version).
constexpr size_t TZX_HEADER_BYTES = 10;

// A block of a turbo loader: pilot, two sync pulses, bits of two pulses each.
struct TurboTiming {
    uint32_t pilotT = 0;
    size_t pilotPulses = 0;
    uint32_t sync1T = 0, sync2T = 0;
    uint32_t zeroT = 0, oneT = 0;
    unsigned lastByteBits = 8;
};

// ID 0x10: the ROM's timing (its pilot as long as the flag byte asks), then pauseMs of silence.
void appendStandardBlock(libspectrum_tape* tape, const std::vector<uint8_t>& bytes,
                         uint32_t pauseMs);
// ID 0x11.
void appendTurboBlock(libspectrum_tape* tape, const std::vector<uint8_t>& bytes,
                      const TurboTiming& timing, uint32_t pauseMs);
// ID 0x14: bits alone, without pilot or sync.
void appendPureData(libspectrum_tape* tape, const std::vector<uint8_t>& bytes, uint32_t zeroT,
                    uint32_t oneT, unsigned lastByteBits, uint32_t pauseMs);
// ID 0x12: count pulses of one length.
void appendPureTone(libspectrum_tape* tape, uint32_t pulseT, size_t count);
// ID 0x13, as many blocks as it takes (255 pulses each); every pulse at most TZX_MAX_PULSE_T.
void appendPulses(libspectrum_tape* tape, const std::vector<uint32_t>& pulsesT);
// ID 0x20: a silence, in as many blocks as it takes; nothing for 0 ms (a pause of 0 stops the
// tape).
void appendPause(libspectrum_tape* tape, uint64_t ms);
// ID 0x32: text fields by their TZX ids (0x00 title, ..., 0xFF comment).
void appendArchiveInfo(libspectrum_tape* tape, const std::vector<std::pair<int, std::string>>& texts);

// The tape as a TZX or TAP file; false with libspectrum's reason. withHeader false leaves out a
// TZX file's header, for blocks appended to a file that has one.
bool writeTapeImage(libspectrum_tape* tape, bool tap, bool withHeader, std::vector<uint8_t>& bytes,
                    std::string& error);

} // namespace pc
