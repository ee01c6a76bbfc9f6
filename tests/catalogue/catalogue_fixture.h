// What the catalogue's tests share: an arena over the virtual PC's free memory and records built
// at its end the way the loaders build them.
#pragma once

#include "catalogue/arena.h"
#include "platform/pc/memory.h"
#include "support/pc_test.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cattest {

// A record of a block of these bytes, appended at endMarker.
inline uint16_t appendBlock(const std::vector<uint8_t>& block, uint8_t mark) {
    uint16_t record = endMarker;
    uint16_t paragraphs = uint16_t(2 + block.size() / 16);
    std::memset(pc::paragraphBytes(record), 0xA5, size_t(paragraphs) * 16);
    for (size_t k = 0; k < block.size(); ++k) {
        pc::pokeByte(uint16_t(record + 1 + k / 16), uint16_t(k % 16), block[k]);
    }
    setRecordMark(record, mark);
    setRecordParagraphs(record, paragraphs);
    setRecordTailBytes(record, uint16_t(block.size() % 16));
    EXPECT_EQ(acceptNewRecord(paragraphs), 1);
    return record;
}

// A record of exactly this many paragraphs (an anonymous block that fills them).
inline uint16_t appendRecord(uint16_t paragraphs, uint8_t mark) {
    return appendBlock(std::vector<uint8_t>(size_t(paragraphs - 2) * 16 + 5, 0x11), mark);
}

// A 19-byte ZX Spectrum header block: flag 0, type, 10-byte name, length, two parameters and
// the check byte.
inline std::vector<uint8_t> headerBlock(uint8_t type, const std::string& name, uint16_t length,
                                        uint16_t param1, uint16_t param2) {
    std::vector<uint8_t> b(19, 0);
    b[1] = type;
    for (size_t i = 0; i < 10; ++i) {
        b[2 + i] = i < name.size() ? uint8_t(name[i]) : ' ';
    }
    b[12] = uint8_t(length);
    b[13] = uint8_t(length >> 8);
    b[14] = uint8_t(param1);
    b[15] = uint8_t(param1 >> 8);
    b[16] = uint8_t(param2);
    b[17] = uint8_t(param2 >> 8);
    uint8_t check = 0;
    for (size_t i = 0; i < 18; ++i) {
        check ^= b[i];
    }
    b[18] = check;
    return b;
}

// The bytes of the paragraphs [from, to).
inline std::vector<uint8_t> paragraphsOf(uint16_t from, uint16_t to) {
    return std::vector<uint8_t>(pc::paragraphBytes(from), pc::paragraphBytes(to));
}

class CatalogueTest : public test::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        ASSERT_EQ(allocateArena(), 1);
        relinkCatalogue();
    }
    // A small arena for the tests that fill it: free memory from start to end.
    void useArena(uint16_t start, uint16_t end) {
        pc::MachineConfig small = config;
        small.freeMemoryStart = start;
        small.freeMemoryEnd = end;
        resetWith(small);
        ASSERT_EQ(allocateArena(), 1);
        relinkCatalogue();
    }
};

} // namespace cattest
