/*
 * Builds tape blocks in libspectrum's form and turns a finished tape into TAP or TZX bytes. Each
 * append function allocates a block, fills in its fields and hands it to the tape, which from then
 * on owns it and its buffers. Values too large for one block are either capped or spread over
 * several blocks, depending on the function. writeTapeImage comes last: it serialises whatever was
 * appended, in that order, and copies the result out of libspectrum's buffer.
 */
#include "platform/deck/image/tzx_blocks.h"

#include "platform/deck/image/libspectrum.h"

#include <algorithm>
#include <cstring>

namespace pc {
namespace {

constexpr size_t MAX_PULSES_PER_BLOCK = 255;
constexpr uint32_t SPECTRUM_T_STATES_PER_MS = 3500;

libspectrum_byte* copyBytes(const std::vector<uint8_t>& bytes) {
    // Allocated with libspectrum's allocator because the block that receives it frees it the same
    // way. Empty input still gets one byte, so the block's data pointer is a real allocation while
    // its length stays 0.
    auto* data = libspectrum_new(libspectrum_byte, std::max<size_t>(bytes.size(), 1));
    std::copy(bytes.begin(), bytes.end(), data);
    return data;
}

libspectrum_tape_block* dataBlock(libspectrum_tape_type type,
                                  const std::vector<uint8_t>& bytes, uint32_t pauseMs) {
    libspectrum_tape_block* block = libspectrum_tape_block_alloc(type);
    libspectrum_tape_block_set_data_length(block, bytes.size());
    libspectrum_tape_block_set_data(block, copyBytes(bytes));
    // A pause beyond the maximum is cut to it here, not carried on into a further block;
    // appendPause is the one that splits.
    libspectrum_tape_block_set_pause(block, std::min(pauseMs, TZX_MAX_PAUSE_MS));
    return block;
}

} // namespace

void appendStandardBlock(libspectrum_tape* tape, const std::vector<uint8_t>& bytes,
                         uint32_t pauseMs) {
    libspectrum_tape_append_block(tape, dataBlock(LIBSPECTRUM_TAPE_BLOCK_ROM, bytes, pauseMs));
}

void appendTurboBlock(libspectrum_tape* tape, const std::vector<uint8_t>& bytes,
                      const TurboTiming& t, uint32_t pauseMs) {
    libspectrum_tape_block* block = dataBlock(LIBSPECTRUM_TAPE_BLOCK_TURBO, bytes, pauseMs);
    libspectrum_tape_block_set_pilot_length(block, t.pilotT);
    // Pilot pulses beyond the maximum are dropped, since a second block would bring its own sync
    // pulses and data.
    libspectrum_tape_block_set_pilot_pulses(block, std::min(t.pilotPulses, TZX_MAX_PILOT_PULSES));
    libspectrum_tape_block_set_sync1_length(block, t.sync1T);
    libspectrum_tape_block_set_sync2_length(block, t.sync2T);
    libspectrum_tape_block_set_bit0_length(block, t.zeroT);
    libspectrum_tape_block_set_bit1_length(block, t.oneT);
    libspectrum_tape_block_set_bits_in_last_byte(block, t.lastByteBits);
    libspectrum_tape_append_block(tape, block);
}

void appendPureData(libspectrum_tape* tape, const std::vector<uint8_t>& bytes, uint32_t zeroT,
                    uint32_t oneT, unsigned lastByteBits, uint32_t pauseMs) {
    libspectrum_tape_block* block = dataBlock(LIBSPECTRUM_TAPE_BLOCK_PURE_DATA, bytes, pauseMs);
    libspectrum_tape_block_set_bit0_length(block, zeroT);
    libspectrum_tape_block_set_bit1_length(block, oneT);
    libspectrum_tape_block_set_bits_in_last_byte(block, lastByteBits);
    libspectrum_tape_append_block(tape, block);
}

// A long tone becomes several blocks one after the other, with the same pulse length and a total
// of exactly `count` pulses. A count 5 above the maximum gives one full block and one of 5; a
// count of 0 appends nothing.
void appendPureTone(libspectrum_tape* tape, uint32_t pulseT, size_t count) {
    for (size_t done = 0; done < count;) {
        const size_t n = std::min<size_t>(count - done, TZX_MAX_PILOT_PULSES);
        libspectrum_tape_block* block = libspectrum_tape_block_alloc(LIBSPECTRUM_TAPE_BLOCK_PURE_TONE);
        libspectrum_tape_block_set_count(block, n);
        libspectrum_tape_block_set_pulse_length(block, pulseT);
        libspectrum_tape_append_block(tape, block);
        done += n;
    }
}

void appendPulses(libspectrum_tape* tape, const std::vector<uint32_t>& pulsesT) {
    // 600 pulses become blocks of 255, 255 and 90; an empty list appends nothing.
    for (size_t first = 0; first < pulsesT.size(); first += MAX_PULSES_PER_BLOCK) {
        const size_t count = std::min(MAX_PULSES_PER_BLOCK, pulsesT.size() - first);
        // Each block needs its own array, as the tape frees them block by block.
        auto* lengths = libspectrum_new(libspectrum_dword, count);
        std::copy_n(pulsesT.begin() + long(first), count, lengths);
        libspectrum_tape_block* block = libspectrum_tape_block_alloc(LIBSPECTRUM_TAPE_BLOCK_PULSES);
        libspectrum_tape_block_set_count(block, count);
        libspectrum_tape_block_set_pulse_lengths(block, lengths);
        libspectrum_tape_append_block(tape, block);
    }
}

// Splits a long silence into pause blocks that add up to `ms`; 0 appends none, so no pause block
// of length 0 comes from here.
void appendPause(libspectrum_tape* tape, uint64_t ms) {
    while (ms > 0) {
        const uint32_t part = uint32_t(std::min<uint64_t>(ms, TZX_MAX_PAUSE_MS));
        libspectrum_tape_block* block = libspectrum_tape_block_alloc(LIBSPECTRUM_TAPE_BLOCK_PAUSE);
        libspectrum_tape_block_set_pause(block, part);
        // libspectrum writes a pause block from its length in T-states and its level (0: a plain
        // silence; any other level becomes a tone of one pulse, with a 16-bit length).
        libspectrum_tape_block_set_pause_tstates(block, part * SPECTRUM_T_STATES_PER_MS);
        libspectrum_tape_block_set_level(block, 0);
        libspectrum_tape_append_block(tape, block);
        ms -= part;
    }
}

void appendArchiveInfo(libspectrum_tape* tape,
                       const std::vector<std::pair<int, std::string>>& texts) {
    libspectrum_tape_block* block = libspectrum_tape_block_alloc(LIBSPECTRUM_TAPE_BLOCK_ARCHIVE_INFO);
    // Ids and texts are parallel arrays, entry i of one belonging to entry i of the other. The
    // block takes over both arrays and every string in them.
    auto* ids = libspectrum_new(int, std::max<size_t>(texts.size(), 1));
    auto* strings = libspectrum_new(char*, std::max<size_t>(texts.size(), 1));
    for (size_t i = 0; i < texts.size(); ++i) {
        ids[i] = texts[i].first;
        // A field holds 255 bytes.
        const std::string text = texts[i].second.substr(0, 255);
        strings[i] = libspectrum_new(char, text.size() + 1);
        // The extra byte copies the terminating zero, which libspectrum needs to find the text's
        // length.
        std::memcpy(strings[i], text.c_str(), text.size() + 1);
    }
    libspectrum_tape_block_set_count(block, texts.size());
    libspectrum_tape_block_set_ids(block, ids);
    libspectrum_tape_block_set_texts(block, strings);
    libspectrum_tape_append_block(tape, block);
}

// On success fills `bytes` and leaves `error` alone; on failure sets `error` and leaves `bytes` as
// it was. `withHeader` matters only for TZX, where false drops the file header so that the blocks
// can follow others already written.
bool writeTapeImage(libspectrum_tape* tape, bool tap, bool withHeader, std::vector<uint8_t>& bytes,
                    std::string& error) {
    initLibspectrum();
    libspectrum_byte* buffer = nullptr;
    size_t length = 0;
    // Discards a message left by an earlier call, so that one found after a failure belongs to
    // this write.
    takeLibspectrumError();
    if (libspectrum_tape_write(&buffer, &length, tape,
                               tap ? LIBSPECTRUM_ID_TAPE_TAP : LIBSPECTRUM_ID_TAPE_TZX) !=
        LIBSPECTRUM_ERROR_NONE) {
        error = takeLibspectrumError();
        if (error.empty()) {
            error = "libspectrum cannot write the image";
        }
        libspectrum_free(buffer);
        return false;
    }
    // The min keeps the start of the copy within the buffer when the output is shorter than a
    // header.
    const size_t skip = tap || withHeader ? 0 : std::min(length, TZX_HEADER_BYTES);
    bytes.assign(buffer + skip, buffer + length);
    libspectrum_free(buffer);
    return true;
}

} // namespace pc
