// TZX files for tests, written byte by byte (every block type a peer renderer plays, the ones
// libspectrum cannot build too: direct recordings and generalised data), and read back as a list
// of blocks through libspectrum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

class TzxBuilder {
  public:
    TzxBuilder();
    // ID 0x10.
    TzxBuilder& standard(const std::vector<uint8_t>& bytes, uint16_t pauseMs);
    // ID 0x11.
    TzxBuilder& turbo(const std::vector<uint8_t>& bytes, uint16_t pilotT, uint16_t pilotPulses,
                      uint16_t sync1T, uint16_t sync2T, uint16_t zeroT, uint16_t oneT,
                      uint16_t pauseMs, uint8_t lastByteBits = 8);
    // ID 0x12, 0x13, 0x14.
    TzxBuilder& tone(uint16_t pulseT, uint16_t count);
    TzxBuilder& pulses(const std::vector<uint16_t>& pulsesT);
    TzxBuilder& pureData(const std::vector<uint8_t>& bytes, uint16_t zeroT, uint16_t oneT,
                         uint16_t pauseMs, uint8_t lastByteBits = 8);
    // ID 0x15: one bit a sample (1 high), samplesT T-states each.
    TzxBuilder& direct(const std::vector<uint8_t>& bits, uint16_t sampleT, uint16_t pauseMs,
                       uint8_t lastByteBits = 8);
    // ID 0x19 without a pilot: each data symbol a list of pulses (its first toggles the level),
    // the stream one symbol a byte (at most 256 symbols).
    TzxBuilder& generalised(const std::vector<std::vector<uint16_t>>& symbols,
                            const std::vector<uint8_t>& stream, uint16_t pauseMs);
    // ID 0x20.
    TzxBuilder& pause(uint16_t ms);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    void le(uint32_t value, int bytes);
    std::vector<uint8_t> bytes_;
};

// A TZX file's blocks as libspectrum reads them.
struct TzxBlock {
    int id = 0; // the TZX block id (0x10, 0x11, ...)
    std::vector<uint8_t> data;
    uint32_t pilotT = 0, pilotPulses = 0, sync1T = 0, sync2T = 0, zeroT = 0, oneT = 0;
    uint32_t pauseMs = 0, lastByteBits = 8, count = 0;
};
std::vector<TzxBlock> readTzxBlocks(const std::vector<uint8_t>& image);

} // namespace test
