// The block file reader: the head read, its copy to the end-marker place and the walks.
#include "disk/block_file.h"

#include "catalogue/describe.h"
#include "disk_fixture.h"
#include "platform/pc/memory.h"

#include <cstring>
#include <string>

namespace {

using disktest::Bytes;

// The worked example of the format: a Bytes header "demo" (length 8, both parameters 32768)
// and its 10-byte data block.
const Bytes WORKED_EXAMPLE = {
    0xFF, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x03, 0x64, 0x65, 0x6D, 0x6F, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x08, 0x00, 0x00, 0x80,
    0x00, 0x80, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0x02, 0x00, 0x0A, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xF7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

class BlockFileTest : public disktest::DiskTest {
  protected:
    // An ASSERT in here ends only this helper, not the test that called it. T.BLK is cut to
    // nothing on each write, so a loop may reuse the name, but it has to close loadHandle before
    // the next turn overwrites it.
    void openFile(const Bytes& bytes) {
        writeHostFile("T.BLK", bytes);
        ASSERT_EQ(dos::openFile("C:\\T.BLK", dos::OPEN_READ, loadHandle), 0);
    }
    // Returns a copy, so a place saved before a read can be compared with the place after it. The
    // default of 48 bytes is the three paragraphs of a full head.
    Bytes endMarkerPlace(size_t n = 48) const {
        Bytes b(n);
        std::memcpy(b.data(), pc::paragraphBytes(endMarker), n);
        return b;
    }
};

TEST_F(BlockFileTest, WorkedExampleIsWalkedForwardAndBack) {
    // Ties the block builders to literal bytes, since later tests take their files from the
    // builders. The header block has 19 bytes and gives 2 + 19 / 16 = 3 paragraphs, the data block
    // has 10 and gives 2, so the file is 80 bytes long.
    EXPECT_EQ(disktest::blockFile({disktest::headerBlock(3, "demo", 8, 32768, 32768),
                                   disktest::dataBlock({1, 2, 3, 4, 5, 6, 7, 8})}),
              WORKED_EXAMPLE);
    openFile(WORKED_EXAMPLE);

    ASSERT_EQ(readRecordHead(0), 1);
    EXPECT_EQ(headBytes, 48);
    EXPECT_EQ(endMarkerPlace(), Bytes(WORKED_EXAMPLE.begin(), WORKED_EXAMPLE.begin() + 48));
    EXPECT_EQ(recordParagraphs(endMarker), 3);
    describeHead();
    EXPECT_STREQ(typeText, "Bytes");
    EXPECT_STREQ(nameText, "demo      ");
    EXPECT_STREQ(sizeText, "8     ");
    EXPECT_STREQ(startText, "32768 ");

    ASSERT_EQ(readRecordHead(3 * 16), 1);
    EXPECT_EQ(headBytes, 32) << "only the 32 bytes left are read";
    EXPECT_EQ(endMarkerPlace(32), Bytes(WORKED_EXAMPLE.begin() + 48, WORKED_EXAMPLE.end()));
    EXPECT_EQ(recordPrevParagraphs(endMarker), 3);
    EXPECT_EQ(Bytes(pc::paragraphBytes(endMarker) + 32, pc::paragraphBytes(endMarker) + 48),
              Bytes(WORKED_EXAMPLE.begin() + 32, WORKED_EXAMPLE.begin() + 48))
        << "the third paragraph keeps what the last head left";

    Bytes before = endMarkerPlace();
    // 0x50 is 80, exactly the length of the file, so nothing is left to read there.
    EXPECT_EQ(readRecordHead(0x50), 0);
    EXPECT_EQ(endMarkerPlace(), before) << "a failed read copies nothing";
    // The step back: the second record starts at 0x30, and its prevParagraphs of 3 times 16 taken
    // off gives 0.
    EXPECT_EQ(readRecordHead(0x30 - 3 * 16), 1);
    EXPECT_EQ(recordParagraphs(endMarker), 3);
}

TEST_F(BlockFileTest, WhatFollowsTheLastRecord) {
    const Bytes one = disktest::blockFile({disktest::dataBlock({9, 9, 9})});
    // Both head fields are stored low byte first, the paragraphs in bytes 1 and 2, the tail bytes
    // in 3 and 4. The cases sit on both sides of the limits: 2 and 32767 paragraphs pass, and tail
    // bytes stop at 15 because they are a remainder of 16. A count of 256 has a low byte of 0, so
    // it is refused only if the high byte is looked at too.
    struct Case {
        const char* what;
        Bytes tail;
        int anotherRecord;
    } cases[] = {
        {"nothing", {}, 0},
        {"one byte 0xFF", {0xFF}, 0},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, 0},
        {"a cleared paragraph", Bytes(16, 0), 0},
        {"0xFF and a length of 2", {0xFF, 2}, 1},
        {"a head of paragraphs 0", {0xFF, 0, 0, 0, 0}, 0},
        {"a head of paragraphs 1", {0xFF, 1, 0, 0, 0}, 0},
        {"a head of paragraphs 32768", {0xFF, 0x00, 0x80, 0, 0}, 0},
        {"a head of paragraphs 65535", {0xFF, 0xFF, 0xFF, 0, 0}, 0},
        {"a head of paragraphs 32767", {0xFF, 0xFF, 0x7F, 0, 0}, 1},
        {"a head of tail bytes 15", {0xFF, 2, 0, 15, 0}, 1},
        {"a head of tail bytes 16", {0xFF, 2, 0, 16, 0}, 0},
        {"a head of tail bytes 256", {0xFF, 2, 0, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = one;
        file.insert(file.end(), c.tail.begin(), c.tail.end());
        openFile(file);
        // Fills the place from the first record, so that a refused read can be seen to leave it
        // alone.
        ASSERT_EQ(readRecordHead(0), 1);
        Bytes before = endMarkerPlace();
        // The first record holds a 5-byte block in 2 paragraphs, so the tail starts at offset 32.
        EXPECT_EQ(readRecordHead(uint32_t(one.size())), c.anotherRecord);
        if (c.anotherRecord == 0) {
            EXPECT_EQ(endMarkerPlace(), before);
        } else {
            EXPECT_EQ(headBytes, c.tail.size());
            EXPECT_EQ(Bytes(pc::paragraphBytes(endMarker), pc::paragraphBytes(endMarker) + 16),
                      [&] {
                          Bytes want(16, 0);
                          std::memcpy(want.data(), c.tail.data(), c.tail.size());
                          return want;
                      }())
                << "the bytes the file lacks are copied as zeros";
        }
        dos::closeFile(loadHandle);
    }
}

TEST_F(BlockFileTest, NotABlockFile) {
    for (const Bytes& file : {Bytes{}, Bytes{0xFF}, Bytes{'1', '0', ' ', 'R', 'E', 'M'}}) {
        openFile(file);
        EXPECT_EQ(readRecordHead(0), 0);
        dos::closeFile(loadHandle);
    }
}

TEST_F(BlockFileTest, HeadCopyStopsAtTheArenaLimit) {
    const Bytes file = disktest::blockFile({disktest::headerBlock(0, "HELLO", 100, 10, 100)});
    for (uint16_t freeLeft : {1, 2, 3}) {
        SCOPED_TRACE(freeLeft);
        useArenaOf(64);
        // The record has to fill all but freeLeft paragraphs. A block of k whole paragraphs makes
        // a record of k + 2, hence the 2 taken off: with a size of 60 and 1 left, 57 paragraphs of
        // block make a record of 59.
        uint16_t size = uint16_t(arenaLimit - arenaStart);
        addRecord(disktest::blockOfLength(uint32_t(size - freeLeft - 2) * 16), UNMARKED);
        ASSERT_EQ(freeParagraphs(), freeLeft);
        // Whatever lies above the arena must stay as it is.
        std::memset(pc::paragraphBytes(arenaLimit), 0xA5, 64);
        openFile(file);
        ASSERT_EQ(readRecordHead(0), 1);
        // With 1 paragraph free, a full 48-byte head would run 32 bytes past the limit, well
        // inside the 64 painted ones.
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(pc::paragraphBytes(arenaLimit)[i], 0xA5) << "byte " << i;
        }
        EXPECT_EQ(endMarkerPlace(size_t(freeLeft) * 16),
                  Bytes(file.begin(), file.begin() + freeLeft * 16));
        // The second parameter lies in bytes 32 and 33 of the head. With 1 or 2 paragraphs free it
        // is not in the arena copy, so endText comes out right only if describeHead takes it from
        // elsewhere.
        describeHead();
        EXPECT_STREQ(typeText, "Program");
        EXPECT_STREQ(nameText, "HELLO     ");
        EXPECT_STREQ(sizeText, "100   ");
        EXPECT_STREQ(startText, "10    ");
        EXPECT_STREQ(endText, "100   ");
        dos::closeFile(loadHandle);
    }
}

// A header of a type without a name reads the same whether its head fits the end-marker place
// or had to be described from the copy of the head.
TEST_F(BlockFileTest, HeaderOfAnUnnamedTypeReadsTheSameWhereverItsHeadLies) {
    const Bytes file = disktest::blockFile({disktest::headerBlock(7, "ODD", 5, 6, 7)});
    // With 1 or 2 paragraphs free the 48-byte head is cut, with 3 it just fits, and with 4 there
    // is room to spare.
    for (uint16_t freeLeft : {1, 2, 3, 4}) {
        SCOPED_TRACE(freeLeft);
        useArenaOf(64);
        uint16_t size = uint16_t(arenaLimit - arenaStart);
        addRecord(disktest::blockOfLength(uint32_t(size - freeLeft - 2) * 16), UNMARKED);
        openFile(file);
        ASSERT_EQ(readRecordHead(0), 1);
        std::strcpy(typeText, "Program"); // what an earlier description left
        describeHead();
        EXPECT_STREQ(typeText, "Unknown");
        EXPECT_STREQ(nameText, "ODD       ");
        dos::closeFile(loadHandle);
    }
}

} // namespace
