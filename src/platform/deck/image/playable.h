// What libspectrum can play. It reads some blocks without complaint that it then cannot play: it
// reads past their data or their symbol tables (and crashes), or repeats them without end. The
// blocks of a tape it has read are looked at here, through its accessors, before it plays any:
// the harmless ones are made playable in place, the others named as damaged.
#pragma once

#include <libspectrum.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// Before libspectrum reads a TZX file: the first block (counted from 1) whose fields it would
// follow past the block's end, and why; 0 when there is none. Its generalised data reader (ID
// 0x19) trusts the symbol tables' sizes and reads beyond the block, and the file, when they
// overrun it.
int findUnreadableTzxBlock(const uint8_t* data, size_t length, std::string& why);

// The same for a Warajevo image, a chain of blocks each giving the offset of the next: its
// reader follows the chain wherever it leads (round in a circle, adding blocks until memory
// runs out) and reads a block's fields past the file's end. A chain that goes back or leaves
// the file is damaged. `blocks` and `unpacked` are how many blocks it reads up to there, and the
// bytes they hold unpacked.
int findUnreadableWarajevoBlock(const uint8_t* data, size_t length, uint64_t& blocks,
                                uint64_t& unpacked, std::string& why);
// A copy of a Warajevo image (one that findUnreadableWarajevoBlock passed) with its packed
// blocks unpacked here, so that libspectrum's unpacker never runs: it copies a repeat of bytes
// just written with memcpy, whose source and target overlap (a run of one byte is such a copy),
// so the bytes it gives are the C library's guess; and it takes a copy's reach past the block's
// end, or a packing that ends early, as it comes (writing past the block, or leaving bytes never
// written, whose check byte it then makes to fit). A copy here goes byte by byte, as the packer
// meant a repeat of what was just written; one that reaches before the block's start or past its
// end, or data that ends before the block's bytes, makes the block damaged: its number (from 1)
// and why, with nothing in `out`; so does a packed block whose data lies past the file's end, or
// one of 65,534 or 65,535 bytes, which the image can only hold packed.
int unpackWarajevo(const uint8_t* data, size_t length, std::vector<uint8_t>& out, std::string& why);
// Bytes after a Warajevo image's end that its unpacker may read (it does not stop at the end of
// a packed block's data): zeros put there keep it inside what is allocated.
constexpr size_t WARAJEVO_READ_PAST_BYTES = 3 * 65536;

// The first block (counted from 1) that libspectrum cannot play, and why; 0 when all can.
int findUnplayableBlock(libspectrum_tape* tape, std::string& why);

// Makes playable, with the same signal, what would otherwise play without end or at great cost
// (call after findUnplayableBlock found nothing): a pure tone of no pulses plays nothing (it
// would repeat 2^64 times); a tone or a list of pulses all of length 0 changes the level at one
// instant as often as it has pulses, which is kept as one or two changes; a generalised data
// block's data gets a byte after its end, which libspectrum reads. The tape is then at its start.
void mendForPlaying(libspectrum_tape* tape);

} // namespace pc
