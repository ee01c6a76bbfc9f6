/*
 * Collects tape blocks in a libspectrum tape and serialises them in batches. The add methods
 * append in call order, and take writes the batch out, strips the file header and starts a fresh
 * tape, so that successive batches can be joined behind a single header. The kind chosen at
 * construction decides which blocks are kept and how they are coded.
 */
#include "platform/deck/image/image_blocks.h"

#include "platform/deck/ticks.h"

#include <algorithm>

namespace pc {
namespace {

// The block takes ownership of its data and libspectrum frees it, so the bytes must be in a buffer
// from libspectrum's own allocator. At least one byte is requested, so an empty block still gets a
// real buffer.
libspectrum_byte* copyBytes(const std::vector<uint8_t>& bytes) {
    auto* data = libspectrum_new(libspectrum_byte, std::max<size_t>(bytes.size(), 1));
    std::copy(bytes.begin(), bytes.end(), data);
    return data;
}

} // namespace

ImageBlocks::ImageBlocks(ImageKind kind) : kind_(kind) {
    initLibspectrum();
    tape_.reset(libspectrum_tape_alloc());
}

void ImageBlocks::addData(const ImageDataBlock& b) {
    if (b.bytes.empty() && kind_ == ImageKind::TAP) {
        return; // libspectrum cannot write an empty TAP entry (it would read before the data)
    }
    // In a TZX, 65,535 bytes still fit a standard block, while 65,536 force a turbo one even with
    // turbo unset. The caller must therefore fill in the timings for any block that long, as they
    // default to 0.
    const bool standard =
        kind_ == ImageKind::TAP || (!b.turbo && b.bytes.size() <= MAX_STANDARD_BYTES);
    libspectrum_tape_block* block = libspectrum_tape_block_alloc(
        standard ? LIBSPECTRUM_TAPE_BLOCK_ROM : LIBSPECTRUM_TAPE_BLOCK_TURBO);
    libspectrum_tape_block_set_data_length(block, b.bytes.size());
    libspectrum_tape_block_set_data(block, copyBytes(b.bytes));
    libspectrum_tape_block_set_pause(block, b.pauseMs);
    if (!standard) {
        libspectrum_tape_block_set_pilot_length(block, b.pilotT);
        libspectrum_tape_block_set_pilot_pulses(block, b.pilotPulses);
        libspectrum_tape_block_set_sync1_length(block, b.sync1T);
        libspectrum_tape_block_set_sync2_length(block, b.sync2T);
        libspectrum_tape_block_set_bit0_length(block, b.zeroT);
        libspectrum_tape_block_set_bit1_length(block, b.oneT);
        libspectrum_tape_block_set_bits_in_last_byte(block, 8);
    }
    libspectrum_tape_append_block(tape_.get(), block);
}

void ImageBlocks::addPulses(const std::vector<uint32_t>& pulsesT) {
    if (kind_ == ImageKind::TAP) {
        return;
    }
    // Splits a long run over several blocks: 600 pulses become 255, 255 and 90. An empty list adds
    // no block.
    for (size_t first = 0; first < pulsesT.size(); first += MAX_PULSES_PER_BLOCK) {
        const size_t count = std::min(MAX_PULSES_PER_BLOCK, pulsesT.size() - first);
        auto* lengths = libspectrum_new(libspectrum_dword, count);
        std::copy_n(pulsesT.begin() + long(first), count, lengths);
        libspectrum_tape_block* block = libspectrum_tape_block_alloc(LIBSPECTRUM_TAPE_BLOCK_PULSES);
        libspectrum_tape_block_set_count(block, count);
        libspectrum_tape_block_set_pulse_lengths(block, lengths);
        libspectrum_tape_append_block(tape_.get(), block);
    }
}

void ImageBlocks::addPause(uint32_t ms) {
    if (kind_ == ImageKind::TAP) {
        return;
    }
    libspectrum_tape_block* block = libspectrum_tape_block_alloc(LIBSPECTRUM_TAPE_BLOCK_PAUSE);
    // The length is set in both units: 1000 ms is also 3,500,000 T-states. The longest pause,
    // 65,535 ms, gives 229,372,500, which fits in 32 bits.
    libspectrum_tape_block_set_pause(block, ms);
    // libspectrum writes a pause block from its length in T-states and its level (0: a plain
    // silence; any other level becomes a tone of one pulse, with a 16-bit length).
    libspectrum_tape_block_set_pause_tstates(block, ms * (SPECTRUM_T_STATES_HZ / 1000));
    libspectrum_tape_block_set_level(block, 0);
    libspectrum_tape_append_block(tape_.get(), block);
}

bool ImageBlocks::take(std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    libspectrum_byte* buffer = nullptr;
    size_t length = 0;
    // Drops any message left by an earlier call, so that an error reported below belongs to this
    // write.
    takeLibspectrumError();
    const bool written = libspectrum_tape_write(&buffer, &length, tape_.get(),
                                                kind_ == ImageKind::TAP ? LIBSPECTRUM_ID_TAPE_TAP
                                                                        : LIBSPECTRUM_ID_TAPE_TZX) ==
                         LIBSPECTRUM_ERROR_NONE;
    const size_t header = fileHeader(kind_).size();
    // The length is checked before the header is skipped, since the copy would otherwise start
    // beyond its end.
    if (written && length >= header) {
        bytes.assign(buffer + header, buffer + length);
    } else {
        error = takeLibspectrumError();
    }
    libspectrum_free(buffer);
    // The tape is replaced after a failure too, so a batch that could not be written is dropped
    // and not retried with the next one.
    tape_.reset(libspectrum_tape_alloc());
    return written && length >= header;
}

std::vector<uint8_t> ImageBlocks::fileHeader(ImageKind kind) {
    if (kind == ImageKind::TAP) {
        return {};
    }
    // These ten bytes must match in number what libspectrum puts before the first block, because
    // take removes exactly that many.
    return {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20}; // version 1.20
}

} // namespace pc
