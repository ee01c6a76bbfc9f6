// The 1 MiB real-mode address space. A paragraph number is a segment: byte (segment << 4) + offset.
// Addresses wrap at 1 MiB, as on a PC with the A20 line off.
#pragma once

#include <cstdint>

namespace pc {

constexpr uint32_t MEMORY_BYTES = 0x100000;
constexpr uint16_t VIDEO_SEGMENT = 0xB800;
constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;

extern uint8_t memory[MEMORY_BYTES + 16];

inline uint32_t linearAddress(uint16_t segment, uint16_t offset) {
    return ((uint32_t(segment) << 4) + offset) & (MEMORY_BYTES - 1);
}
inline uint8_t peekByte(uint16_t segment, uint16_t offset) {
    return memory[linearAddress(segment, offset)];
}
inline void pokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    memory[linearAddress(segment, offset)] = value;
}
// Little-endian 16-bit access; the two bytes wrap independently at 1 MiB.
inline uint16_t peekWord(uint16_t segment, uint16_t offset) {
    return uint16_t(peekByte(segment, offset) | (peekByte(segment, uint16_t(offset + 1)) << 8));
}
inline void pokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    pokeByte(segment, offset, uint8_t(value));
    pokeByte(segment, uint16_t(offset + 1), uint8_t(value >> 8));
}
// The 16 bytes of a paragraph. Valid for every paragraph: the array has 16 bytes of slack past
// 1 MiB, so paragraph 0xFFFF's bytes are contiguous.
inline uint8_t* paragraphBytes(uint16_t paragraph) {
    return &memory[uint32_t(paragraph) << 4];
}

void resetMemory();

} // namespace pc
