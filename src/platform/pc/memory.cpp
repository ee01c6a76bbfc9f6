/*
 * Holds the address space as one static array, cleared whole, slack included.
 */
#include "platform/pc/memory.h"

#include <cstring>

namespace pc {

uint8_t memory[MEMORY_BYTES + 16];

void resetMemory() {
    std::memset(memory, 0, sizeof memory);
}

} // namespace pc
