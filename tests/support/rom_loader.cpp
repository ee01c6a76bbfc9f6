#include "support/rom_loader.h"

#include <algorithm>

namespace test {
namespace {

class Rom {
  public:
    Rom(const std::vector<uint64_t>& edges, uint64_t t) : t_(t), edges_(edges) { c_ = levelAt(t_); }

    // LD-EDGE-1 from its first instruction: a 358 T-state delay, then the sampling loop, one
    // INC B a pass, until the level differs from the last one seen (found) or B wraps (none).
    bool edge1() {
        t_ += 358;
        for (;;) {
            if (++b_ == 0) {
                t_ += 4 + 11;
                return false;
            }
            bool level = levelAt(t_ + 24); // IN A,($FE) reads the port 24 T-states into a pass
            if (level != c_) {
                c_ = level;
                t_ += 105;
                return true;
            }
            t_ += 59;
        }
    }
    // LD-EDGE-2: two edges, B counting on.
    bool edge2() {
        if (!edge1()) {
            return false;
        }
        t_ += 5;
        return edge1();
    }
    bool past(uint64_t limit) const { return t_ > limit; }

    uint8_t b_ = 0;
    uint64_t t_;

  private:
    bool levelAt(uint64_t t) const {
        size_t changes = size_t(std::upper_bound(edges_.begin(), edges_.end(), t) - edges_.begin());
        return changes % 2 == 1;
    }
    const std::vector<uint64_t>& edges_;
    bool c_ = false;
};

// T-states from the RET of an edge routine to the first instruction of the next one, for each
// path of LD-BYTES (the instructions between, and the CALL).
constexpr uint64_t LEADER_TO_LEADER = 65;
constexpr uint64_t LEADER_TO_SYNC = 60;
constexpr uint64_t SYNC_RETRY = 54;
constexpr uint64_t SYNC_FIRST_TO_SECOND = 42;
constexpr uint64_t SYNC_TO_FIRST_BIT = 70;
constexpr uint64_t BIT_TO_BIT = 53;
constexpr uint64_t FLAG_TO_BYTE = 172;
constexpr uint64_t BYTE_TO_BYTE = 168;
constexpr uint64_t ONE_SECOND_WAIT = 10 + 1045 * 3349;

} // namespace

RomLoad romLoadBlock(const std::vector<uint64_t>& edgesT, size_t length, uint64_t startT) {
    RomLoad result;
    const uint64_t limit = (edgesT.empty() ? 0 : edgesT.back()) + 3500000;
    Rom rom(edgesT, startT);
    for (;;) {
        // LD-START: wait for an edge, then a second, then 256 pilot periods in the window.
        if (rom.past(limit)) {
            result.endT = rom.t_;
            return result;
        }
        rom.b_ = 0;
        rom.t_ += 17;
        if (!rom.edge1()) {
            rom.t_ += 12;
            continue;
        }
        rom.t_ += ONE_SECOND_WAIT;
        rom.b_ = 0;
        rom.t_ += 17;
        if (!rom.edge2()) {
            continue;
        }
        bool leader = true;
        for (int h = 0; h < 256; ++h) {
            rom.b_ = 0x9C;
            rom.t_ += h == 0 ? 31 : LEADER_TO_LEADER;
            if (!rom.edge2() || rom.b_ <= 0xC6) {
                leader = false;
                break;
            }
        }
        if (!leader) {
            continue;
        }
        // LD-SYNC: pilot halves until one short enough, then the sync's second edge.
        rom.t_ += LEADER_TO_SYNC - 24;
        bool synced = false;
        for (;;) {
            rom.b_ = 0xC9;
            rom.t_ += 24;
            if (!rom.edge1()) {
                break;
            }
            if (rom.b_ < 0xD4) {
                synced = true;
                break;
            }
            rom.t_ += SYNC_RETRY - 24;
        }
        if (!synced) {
            continue;
        }
        rom.t_ += SYNC_FIRST_TO_SECOND;
        if (!rom.edge1()) {
            result.endT = rom.t_;
            return result;
        }
        break;
    }
    // The bytes, eight LD-EDGE-2 each: a 1 when B has counted past 0xCB.
    rom.t_ += SYNC_TO_FIRST_BIT;
    rom.b_ = 0xB0;
    uint8_t parity = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (bit > 0) {
                rom.t_ += BIT_TO_BIT;
                rom.b_ = 0xB0;
            }
            if (!rom.edge2()) {
                result.endT = rom.t_;
                return result;
            }
            byte = uint8_t(byte << 1 | (rom.b_ > 0xCB ? 1 : 0));
        }
        result.bytes.push_back(byte);
        parity ^= byte;
        rom.t_ += i == 0 ? FLAG_TO_BYTE : BYTE_TO_BYTE;
        rom.b_ = 0xB2;
    }
    result.loaded = true;
    result.parityGood = parity == 0;
    result.endT = rom.t_;
    return result;
}

std::vector<uint64_t> ticksToTStates(const std::vector<uint64_t>& ticks) {
    std::vector<uint64_t> t;
    t.reserve(ticks.size());
    for (uint64_t tick : ticks) {
        t.push_back((tick * 3500000 + 1193182 / 2) / 1193182);
    }
    return t;
}

} // namespace test
