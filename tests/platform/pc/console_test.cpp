/*
 * Exercises the text console: windows, cursor, scrolling, attributes, saved rectangles and mode
 * changes, judged mostly by the cells left on the screen. Window and screen positions count from
 * 1, and cursor positions are relative to the window. The helpers differ in argument order: bytes
 * takes the row first, cellsAre and charAt the column.
 */
#include "platform/pc/console.h"
#include "support/pc_test.h"

#include <vector>

namespace {

using test::PcTest;

class ConsoleTest : public PcTest {};

TEST_F(ConsoleTest, CarriageReturnAndLineFeedMoveTheCursor) {
    con::setWindow(11, 5, 20, 8);
    // The second carriage return goes back to column 1 without erasing, so X replaces c and d
    // stays.
    con::putString("ab\r\ncd\rX");
    EXPECT_EQ(PcTest::bytes(5, 11, 12), "ab");
    EXPECT_EQ(PcTest::bytes(6, 11, 12), "Xd");
    EXPECT_EQ(con::whereX(), 2);
    EXPECT_EQ(con::whereY(), 2);
    con::putString("\n");
    EXPECT_EQ(con::whereX(), 2) << "a line feed alone keeps the column";
    EXPECT_EQ(con::whereY(), 3);
}

TEST_F(ConsoleTest, LineFeedOnTheBottomRowScrollsTheWindowInTheCurrentAttribute) {
    con::setWindow(11, 5, 20, 7);
    con::setTextAttribute(0x1F);
    con::putString("one\r\ntwo\r\nthree");
    // The attribute changes before the scroll, so the fresh bottom row must take 0x70 and not the
    // 0x1F of the text.
    con::setTextAttribute(0x70);
    con::putString("\r\n");
    EXPECT_EQ(PcTest::bytes(5, 11, 15), "two  ");
    EXPECT_EQ(PcTest::bytes(6, 11, 15), "three");
    EXPECT_TRUE(cellsAre(11, 7, std::string(10, ' '), 0x70));
    EXPECT_EQ(charAt(10, 5), ' ') << "cells outside the window stay";
    EXPECT_EQ(con::whereY(), 3);
}

TEST_F(ConsoleTest, WritingInTheLastColumnWrapsAndScrollsAtTheBottom) {
    con::setWindow(1, 1, 5, 2);
    con::putString("abcde");
    EXPECT_EQ(con::whereX(), 1);
    EXPECT_EQ(con::whereY(), 2);
    // The cursor wrapped as soon as row 1 was full; filling row 2 then scrolls at once, which
    // drops abcde and leaves fghij on row 1.
    con::putString("fghij");
    EXPECT_EQ(PcTest::bytes(1, 1, 5), "fghij") << "the last column on the bottom row scrolls";
    EXPECT_EQ(PcTest::bytes(2, 1, 5), "     ");
    EXPECT_EQ(con::whereY(), 2);
}

TEST_F(ConsoleTest, BellPrintsNothingAndOtherControlCodesPrintGlyphs) {
    // Backspace and escape are drawn like letters: four codes go in, three cells are filled, and
    // the cursor ends in column 4.
    con::putString("\a\x01\x08\x1b");
    EXPECT_EQ(PcTest::bytes(1, 1, 3), "\x01\x08\x1b");
    EXPECT_EQ(con::whereX(), 4);
}

TEST_F(ConsoleTest, InsertLineMovesRowsDownAndDropsTheBottomRow) {
    con::setWindow(1, 1, 10, 3);
    con::putString("r1\r\nr2\r\nr3");
    con::gotoXY(1, 2);
    con::setTextAttribute(0x17);
    con::insertLine();
    EXPECT_EQ(PcTest::bytes(1, 1, 2), "r1");
    EXPECT_TRUE(cellsAre(1, 2, std::string(10, ' '), 0x17));
    EXPECT_EQ(PcTest::bytes(3, 1, 2), "r2");
}

TEST_F(ConsoleTest, SaveAndRestoreRoundTripAndRefuseRectanglesOffTheScreen) {
    con::setTextAttribute(0x4F);
    con::gotoXY(3, 2);
    con::putString("xyz");
    std::vector<uint8_t> saved(3 * 2 * 2);
    ASSERT_TRUE(con::saveRect(3, 2, 5, 3, saved.data()));
    EXPECT_EQ(saved[0], 'x');
    EXPECT_EQ(saved[1], 0x4F);
    con::clearWindow();
    ASSERT_TRUE(con::restoreRect(3, 2, 5, 3, saved.data()));
    EXPECT_TRUE(cellsAre(3, 2, "xyz", 0x4F));
    std::vector<uint8_t> big(81 * 2 * 2, 0xAA);
    EXPECT_FALSE(con::saveRect(1, 1, 81, 2, big.data()));
    EXPECT_FALSE(con::restoreRect(1, 25, 2, 26, big.data()));
    EXPECT_EQ(charAt(1, 25), ' ');
}

TEST_F(ConsoleTest, AWindowThatDoesNotFitIsIgnored) {
    con::setWindow(5, 5, 10, 10);
    con::gotoXY(2, 2);
    // The first window ends past column 80 and the second has its left edge right of its right
    // edge; both leave the old window and cursor.
    con::setWindow(70, 1, 81, 5);
    con::setWindow(10, 5, 9, 6);
    ConsoleState s;
    con::captureState(s);
    EXPECT_EQ(s.windowLeft, 5);
    EXPECT_EQ(s.windowRight, 10);
    EXPECT_EQ(s.cursorX, 2);
    con::gotoXY(7, 1);
    EXPECT_EQ(con::whereX(), 2) << "a cursor move outside the window is ignored";
}

TEST_F(ConsoleTest, CapturedStateHasAllElevenFields) {
    con::setVideoMode(3);
    con::setWindow(6, 13, 75, 22);
    con::setTextAttribute(112);
    con::gotoXY(4, 3);
    ConsoleState s;
    con::captureState(s);
    const uint8_t expected[11] = {6, 13, 75, 22, 112, 7, 3, 25, 80, 4, 3};
    // The bytes are compared directly, so field order and the absence of padding are part of what
    // is checked.
    EXPECT_EQ(0, memcmp(&s, expected, sizeof expected));
}

TEST_F(ConsoleTest, FormattedOutputAndScreenText) {
    con::printFormatted("%-6u|%-6lu|%c", 100u, 19ul, 178);
    EXPECT_EQ(PcTest::text(1, 1, 15), "100   |19    |▓");
}

TEST_F(ConsoleTest, VideoModeThreeClearsTheScreenAndResetsTheWindow) {
    resetWith([] {
        pc::MachineConfig c;
        c.realTimeDelays = false;
        c.startScreenRows = 50;
        return c;
    }());
    EXPECT_EQ(con::screenRows(), 50);
    con::setWindow(1, 40, 80, 50);
    // Row 40 lies beyond the 25 rows that mode 3 leaves, and it must be cleared all the same.
    con::putString("x");
    con::setVideoMode(3);
    EXPECT_EQ(con::screenRows(), 25);
    EXPECT_EQ(charAt(1, 40), ' ');
    ConsoleState s;
    con::captureState(s);
    EXPECT_EQ(s.windowBottom, 25);
}

} // namespace
