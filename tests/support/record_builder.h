// Builds tape blocks and puts them into the catalogue the way a loader does, for tests that need
// records without reading a tape.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

using Bytes = std::vector<uint8_t>;

// A block as it goes over the tape: the flag byte, the payload and the XOR check byte.
Bytes blockOf(uint8_t flag, const Bytes& payload);
// A 19-byte header block (flag 0): type, name padded with blanks to 10, length, parameters.
Bytes headerOf(uint8_t type, const std::string& name, uint16_t length, uint16_t param1,
               uint16_t param2);

// Appends a record holding the block at endMarker with the given mark, moves endMarker past it
// and relinks the catalogue. Returns the record's paragraph. The arena must exist.
uint16_t appendRecord(const Bytes& block, uint8_t mark = 0x00);

} // namespace test
