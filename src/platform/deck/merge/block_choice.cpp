#include "platform/deck/merge/block_choice.h"

#include <algorithm>
#include <map>

namespace pc {
namespace {

constexpr uint8_t HEADER_FLAG = 0x00;
constexpr uint8_t DATA_FLAG = 0xFF;
constexpr size_t HEADER_BYTES = 19;
// Of a header block: where its data's length lies (after the flag, the type and the name).
constexpr size_t LENGTH_AT = 12;
// The least readings a vote takes.
constexpr size_t LEAST_VOTERS = 3;

bool holds(const std::vector<uint8_t>& bytes) {
    uint8_t check = 0;
    for (uint8_t byte : bytes) {
        check ^= byte;
    }
    return !bytes.empty() && check == 0;
}

// A block of these bytes is what the header before it names.
bool agrees(const std::vector<uint8_t>& bytes, const HeaderNames& names) {
    if (!names.known || bytes.empty() || bytes[0] == HEADER_FLAG) {
        return true;
    }
    return bytes[0] == DATA_FLAG && bytes.size() == names.bytes;
}

// The value most of `votes` hold, and whether more than half of them (and at least two) do;
// ties go to the value voted first.
bool majority(const std::vector<uint8_t>& votes, uint8_t& value) {
    unsigned counts[256] = {};
    for (uint8_t v : votes) {
        ++counts[v];
    }
    unsigned best = 0;
    for (uint8_t v : votes) {
        if (counts[v] > best) {
            best = counts[v];
            value = v;
        }
    }
    return best >= 2 && 2 * best > votes.size();
}

} // namespace

HeaderNames headerNames(const std::vector<uint8_t>& block) {
    HeaderNames names;
    if (block.size() == HEADER_BYTES && block[0] == HEADER_FLAG && holds(block)) {
        names.known = true;
        names.bytes = (size_t(block[LENGTH_AT]) | size_t(block[LENGTH_AT + 1]) << 8) + 2;
    }
    return names;
}

bool checksOut(const FoundBlock& found, const HeaderNames& names) {
    const FramedBlock& b = found.block;
    return b.synced && found.pilotSpanHalves() >= READER_PILOT_HALVES && b.checks() &&
           agrees(b.bytes, names);
}

BlockChoice chooseBlock(const std::vector<BlockReading>& readings, const HeaderNames& names) {
    BlockChoice choice;
    // The readings that check out, by their bytes: the most agreeing, the earliest on a tie.
    size_t best = 0;
    for (size_t i = 0; i < readings.size(); ++i) {
        const FoundBlock& f = *readings[i].found;
        if (!checksOut(f, names)) {
            continue;
        }
        size_t agreeing = 0;
        for (const BlockReading& other : readings) {
            agreeing += other.found->block.synced && other.found->block.bytes == f.block.bytes;
        }
        if (agreeing > best) {
            best = agreeing;
            choice.kind = BlockChoice::Reading;
            choice.chosen = i;
            choice.agreeing = agreeing;
        }
    }
    if (choice.kind == BlockChoice::Reading) {
        choice.bytes = readings[choice.chosen].found->block.bytes;
        return choice;
    }
    // A vote, byte by byte, of the readings that framed bytes.
    std::vector<size_t> voters;
    for (size_t i = 0; i < readings.size(); ++i) {
        const FramedBlock& b = readings[i].found->block;
        if (b.synced && !b.bytes.empty()) {
            voters.push_back(i);
        }
    }
    if (voters.size() < LEAST_VOTERS) {
        return choice;
    }
    auto bytesOf = [&](size_t voter) -> const std::vector<uint8_t>& {
        return readings[voter].found->block.bytes;
    };
    std::vector<uint8_t> votes;
    for (size_t v : voters) {
        votes.push_back(bytesOf(v)[0]);
    }
    uint8_t flag = 0;
    if (!majority(votes, flag)) {
        return choice;
    }
    // The length: the one the header names for a data block, else the one most readings have.
    size_t length = 0;
    if (names.known && flag != HEADER_FLAG) {
        length = names.bytes;
    } else {
        std::map<size_t, size_t> lengths;
        size_t most = 0;
        for (size_t v : voters) {
            size_t n = ++lengths[bytesOf(v).size()];
            if (n > most) {
                most = n;
                length = bytesOf(v).size();
            }
        }
    }
    std::vector<uint8_t> settled(length);
    for (size_t k = 0; k < length; ++k) {
        votes.clear();
        for (size_t v : voters) {
            if (bytesOf(v).size() > k) {
                votes.push_back(bytesOf(v)[k]);
            }
        }
        if (votes.size() < LEAST_VOTERS || !majority(votes, settled[k])) {
            return choice;
        }
    }
    if (!holds(settled) || !agrees(settled, names)) {
        return choice;
    }
    choice.kind = BlockChoice::Settled;
    choice.voters = voters.size();
    choice.bytes = std::move(settled);
    // Played at the timings of the first reading that has every byte.
    choice.chosen = voters[0];
    for (size_t v : voters) {
        if (bytesOf(v).size() >= length) {
            choice.chosen = v;
            break;
        }
    }
    return choice;
}

} // namespace pc
