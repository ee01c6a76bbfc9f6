// Blocks of a TZX or TAP image made from what they sound like, and turned into the bytes the
// file holds (libspectrum writes them): data blocks at standard speed or with their own turbo
// timings, pulses of exact lengths, pauses. With image/image_file.h a tape image is written block
// by block as it is found (the tape output; a whole tape digitised).
#pragma once

#include "platform/deck/image/libspectrum.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

enum class ImageKind { TZX, TAP };

// A data block as an image holds it: its bytes and how they sound.
struct ImageDataBlock {
    std::vector<uint8_t> bytes;
    // A standard-speed block (TZX ID 0x10, the ROM's timing) unless turbo: then a turbo-speed
    // block (ID 0x11) of these timings in T-states (a TZX needs one too for more than 65,535
    // bytes). A TAP holds the bytes alone, and at most 65,535 of them.
    bool turbo = false;
    uint32_t pilotT = 0, sync1T = 0, sync2T = 0, zeroT = 0, oneT = 0;
    size_t pilotPulses = 0;
    uint32_t pauseMs = 0; // the silence after it (0 would stop the tape)
};

// A batch of blocks turned into image bytes. A TAP keeps the data blocks only: pulses and pauses
// are left out of it.
class ImageBlocks {
  public:
    // The most a block of pulses holds, and a pulse or a pause can last.
    static constexpr size_t MAX_PULSES_PER_BLOCK = 255;
    static constexpr uint32_t MAX_PULSE_T = 65535;
    static constexpr uint32_t MAX_PAUSE_MS = 65535;
    static constexpr size_t MAX_STANDARD_BYTES = 65535; // TZX ID 0x10 and a TAP entry
    static constexpr size_t MAX_TURBO_BYTES = 0xFFFFFF; // TZX ID 0x11

    explicit ImageBlocks(ImageKind kind);

    void addData(const ImageDataBlock& block);
    // Pulses of these lengths in T-states (1 to MAX_PULSE_T), each starting with a change of
    // the level: TZX ID 0x13, up to MAX_PULSES_PER_BLOCK a block.
    void addPulses(const std::vector<uint32_t>& pulsesT);
    // A silence of 1 to MAX_PAUSE_MS milliseconds (TZX ID 0x20).
    void addPause(uint32_t ms);

    // The batch's bytes as the file holds them, without its header; the batch is empty again.
    // False with libspectrum's reason when it cannot write them.
    bool take(std::vector<uint8_t>& bytes, std::string& error);

    // What a file of this kind starts with: a TZX's signature and version; nothing for a TAP.
    static std::vector<uint8_t> fileHeader(ImageKind kind);

  private:
    ImageKind kind_;
    TapePtr tape_;
};

} // namespace pc
