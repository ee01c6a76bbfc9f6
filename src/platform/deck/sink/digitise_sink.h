// The digitiser's output: every level change of a tape input in, the whole tape out as a TZX or
// TAP image, for emulators. What the segmenter (signal/tape_segmenter.h) frames becomes a data
// block: a standard-speed block (TZX ID 0x10) where the timing is the ROM's, a turbo-speed block
// (ID 0x11) with the measured pulse lengths where it has a pilot, a sync and two bit lengths of
// its own, and pure data (ID 0x14, its pilot and sync as exact pulses before it) where the pilot's
// halves are not alike; a pilot with no block after it is a pure tone (ID 0x12); everything else
// is kept as exact pulses (ID 0x13) and the silences as pauses, so that the image plays every
// edge the input had, each to the T-state (the pauses after data blocks to the millisecond). A
// TAP holds the data blocks' bytes only, and each stretch it leaves out is told.
//
// The image grows as the tape plays: the blocks of a stretch are appended once the stretch after
// it has begun (which says how long its silence was), so the file is a valid image at every
// moment, and one that cannot be written in full (a full disk) is cut back to its last whole
// stretch.
#pragma once

#include "platform/deck/deck.h"
#include "platform/deck/image/tzx_blocks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pc {

// One piece of the digitised tape, as the user hears of it.
struct DigitisedPiece {
    enum Kind { Standard, Turbo, PureData, Tone, Pulses } kind = Pulses;
    uint64_t tick = 0;        // its first edge, in ticks from the input's start
    uint64_t lengthTicks = 0; // to its last edge
    size_t pulses = 0;        // Tone, Pulses
    uint32_t toneT = 0;       // Tone
    // Standard, Turbo and PureData: the bytes (the last one's first lastByteBits bits), whether
    // the check byte holds, and the timing (PureData's bits only).
    std::vector<uint8_t> bytes;
    unsigned lastByteBits = 8;
    bool checks = false;
    TurboTiming timing;
    bool leftOut = false; // not in the image (what a TAP cannot hold)
};
using DigitiseListener = std::function<void(const DigitisedPiece&)>;

enum class DigitiseFormat {
    TZX,
    TAP,
    None, // no image: the pieces are told only (beside a CSW recording of the same edges)
};

// Opens (creates or replaces) path for the image. sources name the files digitised, in the TZX's
// archive-info block (ID 0x32). The listener hears of every piece, in order, as it is framed.
// Null with a one-line reason (and *hostError the errno) when the file cannot be created.
std::unique_ptr<TapeSink> openDigitiseSink(const std::string& path, DigitiseFormat format,
                                           const std::vector<std::string>& sources,
                                           DigitiseListener listener, std::string& error,
                                           int* hostError = nullptr);

} // namespace pc
