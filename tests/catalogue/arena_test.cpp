/*
 * Checks how the catalogue's arena is allocated, filled, linked and walked. Addresses are
 * paragraph numbers of 16 bytes each, and a record's neighbours are found by adding its own length
 * or subtracting its back link. The allocation tests start from a bare machine and call
 * allocateArena themselves, while the others start with an allocated, relinked, empty catalogue.
 * They append records at endMarker and call relinkCatalogue, which writes the back links, the end
 * marker and the counts that the checks then read. The last tests damage these links on purpose to
 * show where a walk stops.
 */
#include "catalogue/arena.h"
#include "catalogue_fixture.h"
#include "platform/dos/dos.h"
#include "ui/messages.h"

namespace {

using cattest::appendRecord;
using cattest::CatalogueTest;
using cattest::paragraphsOf;

// Built on PcTest directly, so no arena exists until a test allocates one; config and resetWith
// can still change the free memory first.
class ArenaAllocationTest : public test::PcTest {};

TEST_F(ArenaAllocationTest, TakesTheWholeLargestFreeBlock) {
    ASSERT_EQ(allocateArena(), 1);
    EXPECT_EQ(arenaStart, config.freeMemoryStart);
    EXPECT_EQ(arenaLimit, config.freeMemoryEnd);
    EXPECT_EQ(endMarker, arenaStart);
    EXPECT_EQ(currentRecord, arenaStart);
    // largest starts at 0xFFFF so that the 0 checked below must have been written by the failed
    // request.
    uint16_t segment = 0, largest = 0xFFFF;
    EXPECT_EQ(dos::allocateMemory(1, segment, largest), dos::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(largest, 0) << "nothing is left free";
}

// The end of free memory is exclusive: 0x3000 to 0x3003 is an arena of three paragraphs.
TEST_F(ArenaAllocationTest, TakesASmallBlockWhateverItsSize) {
    pc::MachineConfig small = config;
    small.freeMemoryStart = 0x3000;
    small.freeMemoryEnd = 0x3003;
    resetWith(small);
    ASSERT_EQ(allocateArena(), 1);
    EXPECT_EQ(arenaStart, 0x3000);
    EXPECT_EQ(arenaLimit, 0x3003);
}

TEST_F(ArenaAllocationTest, NoFreeMemoryFailsWithNotEnoughMemory) {
    pc::MachineConfig none = config;
    none.freeMemoryStart = 0x3000;
    none.freeMemoryEnd = 0x3000;
    resetWith(none);
    // Cleared first, so that the 8 can only come from this allocation.
    errorCode = 0;
    EXPECT_EQ(allocateArena(), 0);
    EXPECT_EQ(errorCode, 8);
}

// The length is (paragraphs - 2) * 16 + tailBytes: 8 paragraphs with a tail of 4 give 6 * 16 + 4 =
// 100. Below two paragraphs the result is 0 whatever the tail says, where a plain subtraction
// would go negative.
TEST_F(ArenaAllocationTest, BlockLengthFollowsParagraphsAndTailBytes) {
    struct Case {
        uint16_t paragraphs, tailBytes;
        uint32_t length;
    };
    const Case cases[] = {{3, 3, 19},  {3, 0, 16}, {2, 1, 1},
                          {8, 4, 100}, {2, 0, 0},  {0xFFFF, 15, 65533UL * 16 + 15},
                          {1, 7, 0},   {0, 3, 0}};
    for (const Case& c : cases) {
        setRecordParagraphs(0x2000, c.paragraphs);
        setRecordTailBytes(0x2000, c.tailBytes);
        EXPECT_EQ(blockLength(0x2000), c.length) << c.paragraphs << " paragraphs, " << c.tailBytes;
    }
}

TEST_F(CatalogueTest, AnEmptyCatalogueHasOnlyTheEndMarker) {
    EXPECT_EQ(recordCount, 0);
    EXPECT_EQ(markedCount, 0);
    EXPECT_EQ(markedParagraphs, 0);
    EXPECT_EQ(recordMark(endMarker), MARKED);
    EXPECT_EQ(recordParagraphs(endMarker), 0);
    EXPECT_EQ(recordPrevParagraphs(endMarker), 0);
    // The end marker carries MARKED itself, yet a search for MARKED must not report it as a find.
    // The search moves currentRecord, so each round puts it back at the start.
    for (uint8_t value : {UNMARKED, MARKED}) {
        currentRecord = arenaStart;
        EXPECT_EQ(findNextWithMark(value), 0);
        EXPECT_EQ(currentRecord, endMarker);
    }
}

TEST_F(CatalogueTest, RelinkCountsAndLinksThreeRecords) {
    uint16_t first = appendRecord(3, UNMARKED);
    uint16_t second = appendRecord(2, MARKED);
    uint16_t third = appendRecord(8, UNMARKED);
    // An arbitrary value planted before relinking, to show that relinking writes the end marker's
    // other fields but not this one.
    setRecordTailBytes(endMarker, 0x1234);
    relinkCatalogue();
    EXPECT_EQ(recordCount, 3);
    EXPECT_EQ(markedCount, 1);
    EXPECT_EQ(markedParagraphs, 2);
    EXPECT_EQ(recordPrevParagraphs(first), 0);
    EXPECT_EQ(recordPrevParagraphs(second), 3);
    EXPECT_EQ(recordPrevParagraphs(third), 2);
    // 3 + 2 + 8 paragraphs. The back link of 8 then leads from offset 13 to offset 5, where the
    // third record starts.
    EXPECT_EQ(endMarker, arenaStart + 13);
    EXPECT_EQ(recordPrevParagraphs(endMarker), 8);
    EXPECT_EQ(endMarker - recordPrevParagraphs(endMarker), third);
    EXPECT_EQ(recordMark(endMarker), MARKED);
    EXPECT_EQ(recordParagraphs(endMarker), 0);
    EXPECT_EQ(recordTailBytes(endMarker), 0x1234) << "the end marker's tailBytes is left alone";
    EXPECT_EQ(previousRecord(third), second);
    // Both steps return their argument when there is nowhere to go, so a caller detects either end
    // by comparing the result with what it passed in.
    EXPECT_EQ(previousRecord(first), first);
    EXPECT_EQ(nextRecord(third), endMarker);
    EXPECT_EQ(nextRecord(endMarker), endMarker);
}

TEST_F(CatalogueTest, FindNextWithMarkStartsAtTheCurrentRecord) {
    uint16_t first = appendRecord(3, UNMARKED);
    uint16_t second = appendRecord(2, MARKED);
    appendRecord(8, UNMARKED);
    relinkCatalogue();

    currentRecord = second;
    // A find returns the record's length in paragraphs, here 2, and leaves currentRecord on it. A
    // miss returns 0 and leaves currentRecord on the end marker.
    EXPECT_EQ(findNextWithMark(MARKED), 2);
    EXPECT_EQ(currentRecord, second) << "a marked record under the search is found in place";

    currentRecord = first;
    EXPECT_EQ(findNextWithMark(MARKED), 2);
    EXPECT_EQ(currentRecord, second);

    setRecordMark(second, UNMARKED); // what a walk does to move on
    EXPECT_EQ(findNextWithMark(MARKED), 0);
    EXPECT_EQ(currentRecord, endMarker);

    currentRecord = second;
    EXPECT_EQ(findNextWithMark(UNMARKED), 2);
    EXPECT_EQ(currentRecord, second);
}

TEST_F(CatalogueTest, MarkAllAndUnmarkAllKeepTheCursorAndTheEndMarker) {
    appendRecord(3, MARKED);
    uint16_t second = appendRecord(2, MARKED);
    appendRecord(4, MARKED);
    relinkCatalogue();
    // The range runs one paragraph past endMarker so that the end marker itself is compared too.
    std::vector<uint8_t> before = paragraphsOf(arenaStart, uint16_t(endMarker + 1));

    currentRecord = second;
    markAll();
    EXPECT_EQ(paragraphsOf(arenaStart, uint16_t(endMarker + 1)), before)
        << "marking an all-marked catalogue changes nothing";
    EXPECT_EQ(currentRecord, second);

    unmarkAll();
    EXPECT_EQ(currentRecord, second);
    for (uint16_t p = arenaStart; p != endMarker; p = nextRecord(p)) {
        EXPECT_EQ(recordMark(p), UNMARKED);
    }
    EXPECT_EQ(recordMark(endMarker), MARKED);
    EXPECT_EQ(markedCount, 3) << "the statistics wait for the next relink";

    markAll();
    relinkCatalogue();
    EXPECT_EQ(markedCount, 3);
    EXPECT_EQ(markedParagraphs, 9);
}

// A new record may end at arenaLimit - 1 at the latest, because the end marker needs a paragraph
// of its own. With 16 paragraphs free, a record of 15 is therefore the longest that fits.
TEST_F(CatalogueTest, ARecordMustLeaveTheLastParagraphForTheEndMarker) {
    useArena(0x2000, 0x2010);
    EXPECT_EQ(freeParagraphs(), 16);
    EXPECT_EQ(acceptNewRecord(16), 0) << "newEnd == arenaLimit";
    // 0x2000 + 0xFFFF is 0x1FFF in 16 bits, which lies below arenaLimit, so a check on the wrapped
    // sum alone would accept it.
    EXPECT_EQ(acceptNewRecord(0xFFFF), 0) << "a length that wraps";
    EXPECT_EQ(acceptNewRecord(1), 0) << "no record is shorter than two paragraphs";
    EXPECT_EQ(acceptNewRecord(0), 0);
    EXPECT_EQ(endMarker, 0x2000);
    // acceptNewRecord moves endMarker but is given only the length; the record's own fields must
    // be filled in as well, since relinkCatalogue steps by them.
    setRecordMark(0x2000, UNMARKED);
    setRecordParagraphs(0x2000, 15);
    EXPECT_EQ(acceptNewRecord(15), 1) << "newEnd == arenaLimit - 1";
    EXPECT_EQ(endMarker, 0x200F);
    EXPECT_EQ(freeParagraphs(), 1);
    EXPECT_EQ(acceptNewRecord(2), 0);
    relinkCatalogue();
    EXPECT_EQ(endMarker, 0x200F) << "the end marker takes the arena's last paragraph";
    EXPECT_EQ(recordCount, 1);
}

// Records the system never creates: each walk treats the damaged record as the end of the
// catalogue, stays inside the arena and ends; relinking moves the end marker back onto it.
TEST_F(CatalogueTest, ADamagedRecordEndsEveryWalk) {
    struct Case {
        const char* what;
        uint16_t paragraphs;
    };
    // The records start at 0xF000, 0xF002 and 0xF005 and the end marker is at 0xF007. From the
    // damaged record at 0xF002, a step of 6 reaches 0xF008, a step of 0x100 reaches 0xF102, and a
    // step of 0xFFF0 wraps to 0xEFF2, below the arena.
    const Case cases[] = {{"one paragraph", 1},
                          {"zero paragraphs before the end marker", 0},
                          {"a step past endMarker", 6},
                          {"a step past arenaLimit", 0x100},
                          {"a step that wraps past 0xFFFF", 0xFFF0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useArena(0xF000, 0xF020);
        pc::paragraphBytes(0xF020)[0] = 0x5A; // just past the arena
        uint16_t first = appendRecord(2, UNMARKED);
        uint16_t damaged = appendRecord(3, MARKED);
        appendRecord(2, MARKED);
        relinkCatalogue();
        // Kept because the relink further down moves endMarker; the old position shows whether a
        // walk ran past the damage.
        uint16_t end = endMarker;
        setRecordParagraphs(damaged, c.paragraphs);

        currentRecord = first;
        // The damaged record is marked, as is the one behind it, but neither is found: the walk
        // takes the damaged one for the end and stops on it.
        EXPECT_EQ(findNextWithMark(MARKED), 0);
        EXPECT_EQ(currentRecord, damaged);
        currentRecord = first;
        markAll();
        unmarkAll();
        EXPECT_EQ(currentRecord, first);
        EXPECT_EQ(recordMark(end), MARKED) << "nothing behind the damaged record was touched";
        EXPECT_EQ(nextRecord(damaged), damaged);

        relinkCatalogue();
        EXPECT_EQ(recordCount, 1);
        EXPECT_EQ(endMarker, damaged);
        EXPECT_EQ(recordParagraphs(endMarker), 0);
        EXPECT_EQ(recordPrevParagraphs(endMarker), 2);
        EXPECT_EQ(pc::paragraphBytes(0xF020)[0], 0x5A);
    }
}

TEST_F(CatalogueTest, ABackLinkThatDoesNotLeadHereIsNoPreviousRecord) {
    appendRecord(3, UNMARKED);
    uint16_t second = appendRecord(4, UNMARKED);
    uint16_t third = appendRecord(2, UNMARKED);
    relinkCatalogue();
    // The third record is at offset 7. Links of 1 and 2 land inside the second record, and 7 lands
    // on the first, which is a real record but whose next is the second. A back link counts only
    // if stepping forward from its target leads back here.
    for (uint16_t stale : {uint16_t(1), uint16_t(2), uint16_t(7), uint16_t(0x8000)}) {
        setRecordPrevParagraphs(third, stale);
        EXPECT_EQ(previousRecord(third), third) << stale;
    }
    setRecordPrevParagraphs(third, 4);
    EXPECT_EQ(previousRecord(third), second);
}

} // namespace
