/*
 * Runs the tape loader on a reset machine fed by a given source. The constructor installs the
 * front end and the source in global machine state, next() loads a block, and block() copies it
 * out of emulated memory. The machine is shared, so only one instance can be in use at a time.
 */
#include "support/tape_loads.h"

#include "catalogue/arena.h"
#include "platform/machine.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "shell/reset.h"
#include "tape/reader.h"
#include "tape/timing.h"

namespace test {

class TapeLoads::EscAtTheEnd : public pc::FrontEnd {
  public:
    void pump() override {
        // The flag keeps Esc to a single press, however often pump() runs after the end.
        if (pc::tapeSource() && pc::tapeInputEnded() && !pressed_) {
            pressed_ = true;
            pc::pressKey(27, 1, 1000);
        }
    }
    void waitForKey() override { throw pc::KeyWaitStarved(); }
    uint64_t nextEventTick() override { return 0; }

  private:
    bool pressed_ = false;
};

namespace {

constexpr uint16_t RECORD = 0x1000;

} // namespace

TapeLoads::TapeLoads(std::unique_ptr<pc::TapeSource> source)
    : frontEnd_(std::make_unique<EscAtTheEnd>()) {
    pc::MachineConfig config;
    config.realTimeDelays = false;
    pc::resetMachine(config);
    resetAllParts();
    pc::setFrontEnd(frontEnd_.get());
    pc::setTapeSource(std::move(source));
    captureParallelPort();
    arenaStart = RECORD;
    arenaLimit = 0x9000;
}

TapeLoads::~TapeLoads() {
    // Both pointers are withdrawn before frontEnd_ itself is destroyed.
    pc::setTapeSource(nullptr);
    pc::setFrontEnd(nullptr);
}

uint16_t TapeLoads::next() {
    // Resetting both makes every load reuse the same record.
    endMarker = currentRecord = RECORD;
    uint16_t result = readTapeBlock(TAPE_MODE_LOAD);
    pc::enableInterrupts();
    return result;
}

std::vector<uint8_t> TapeLoads::block() const {
    return recordBytes(RECORD);
}

std::vector<uint8_t> recordBytes(uint16_t at) {
    const uint32_t paragraphs = pc::peekWord(at, RECORD_PARAGRAPHS);
    // With 4 paragraphs and 3 tail bytes the length is 2 * 16 + 3 = 35; the data starts one
    // paragraph after the record.
    const uint32_t length = (paragraphs - 2) * 16 + pc::peekWord(at, RECORD_TAIL_BYTES);
    std::vector<uint8_t> bytes;
    for (uint32_t k = 0; k < length; ++k) {
        bytes.push_back(pc::peekByte(uint16_t(at + 1 + k / 16), uint16_t(k % 16)));
    }
    return bytes;
}

} // namespace test
