// Loads from a tape input without a screen, block after block as F3 after F3 would, for the
// benchmarks and tools: a freshly reset machine with the parts, the input behind the parallel
// port, an arena for one record, and a front end that presses Esc once the input has played to
// its end (so the last search for a pilot stops).
#pragma once

#include "platform/deck/deck.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace test {

class TapeLoads {
  public:
    explicit TapeLoads(std::unique_ptr<pc::TapeSource> source);
    ~TapeLoads();
    TapeLoads(const TapeLoads&) = delete;
    TapeLoads& operator=(const TapeLoads&) = delete;

    // Reads the next block over the one before: TAPE_OK, TAPE_BAD_BLOCK, or TAPE_ABORTED once
    // the input has ended.
    uint16_t next();
    // The bytes of the block just read (after TAPE_OK).
    std::vector<uint8_t> block() const;

  private:
    class EscAtTheEnd;
    std::unique_ptr<EscAtTheEnd> frontEnd_;
};

// The bytes of the block held in the record at paragraph `at`.
std::vector<uint8_t> recordBytes(uint16_t at);

} // namespace test
