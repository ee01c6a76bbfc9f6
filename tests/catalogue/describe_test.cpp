/*
 * Checks the texts made from a catalogue record and the places and colours in which they are
 * printed. describeBlock reads the record at currentRecord and fills the shared type, name, size,
 * start and end texts; printBlockRow and printBlockInfo then print those texts. Each test
 * therefore sets currentRecord and calls describeBlock before it prints. setRowColour instead
 * reads the record's mark directly, and printListHeader needs no record.
 */
#include "catalogue/describe.h"
#include "catalogue_fixture.h"
#include "platform/pc/console.h"

#include <string>

namespace {

using cattest::appendBlock;
using cattest::appendRecord;
using cattest::CatalogueTest;
using cattest::headerBlock;

// Stands in the name column for a block that has no name of its own, at the full name width of ten
// characters.
const std::string SHADES(10, char(178));

class DescribeTest : public CatalogueTest {};

// A block counts as a header only if it is exactly 19 bytes long and its flag is 0. Then the size,
// start and end come from the fields inside it; otherwise the size is the block's own length and
// the other two read None. Names are padded to ten characters and these values to six.
TEST_F(DescribeTest, BlocksAreDescribedByFlagAndLength) {
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        std::string type, name, size, start, end;
    };
    std::vector<uint8_t> controlName = headerBlock(3, "", 6912, 16384, 32768);
    // Codes below 32 are shown as spaces and those from 32 up are kept, so the four bytes after
    // the A turn blank while 127 and above stay. The check byte is not recomputed here, and the
    // block is still described as a header.
    const uint8_t nameBytes[10] = {'A', 0, 7, 13, 31, 32, 127, 176, 200, 255};
    for (int i = 0; i < 10; ++i) {
        controlName[2 + i] = nameBytes[i];
    }
    std::vector<uint8_t> notAHeader = headerBlock(0, "HELLO", 100, 10, 100);
    notAHeader[0] = 0xFF;
    // One byte too long for a header although the flag is 0, so it must be described as plain
    // bytes.
    std::vector<uint8_t> longHeader = headerBlock(0, "HELLO", 100, 10, 100);
    longHeader.push_back(0);
    const Case cases[] = {
        {"a program header", headerBlock(0, "HELLO", 100, 10, 100), "Program", "HELLO     ",
         "100   ", "10    ", "100   "},
        {"a number-array header", headerBlock(1, "numbers", 5, 0, 1234), "Data", "numbers   ",
         "5     ", "0     ", "1234  "},
        {"a character-array header", headerBlock(2, "chars", 0, 65535, 0), "Chars", "chars     ",
         "0     ", "65535 ", "0     "},
        {"control codes and high bytes in the name", controlName, "Bytes",
         std::string("A    ") + " \x7F\xB0\xC8\xFF", "6912  ", "16384 ", "32768 "},
        {"a header of type 4", headerBlock(4, "odd", 1, 2, 3), "Unknown", "odd       ", "1     ",
         "2     ", "3     "},
        {"a header of type 255", headerBlock(255, "odd", 1, 2, 3), "Unknown", "odd       ",
         "1     ", "2     ", "3     "},
        {"19 bytes with flag 0xFF", notAHeader, "Bytes", SHADES, "19    ", "None  ", "None  "},
        {"20 bytes with flag 0", longHeader, "Bytes", SHADES, "20    ", "None  ", "None  "},
        {"16 bytes", std::vector<uint8_t>(16, 0), "Bytes", SHADES, "16    ", "None  ", "None  "},
        {"1 byte", std::vector<uint8_t>(1, 0), "Bytes", SHADES, "1     ", "None  ", "None  "},
        {"6914 bytes", std::vector<uint8_t>(6914, 0xFF), "Bytes", SHADES, "6914  ", "None  ",
         "None  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The records pile up in the arena; pointing currentRecord at the new one is what selects
        // it for describeBlock.
        currentRecord = appendBlock(c.block, UNMARKED);
        // What the description before left must not show through.
        describeBlock();
        EXPECT_EQ(typeText, c.type);
        EXPECT_EQ(nameText, c.name);
        EXPECT_EQ(sizeText, c.size);
        EXPECT_EQ(startText, c.start);
        EXPECT_EQ(endText, c.end);
    }
}

// A length that divides by 16 still gets the extra paragraph: 2 + 16 / 16 = 3 with a tail of 0,
// which reads back as (3 - 2) * 16 + 0 = 16.
TEST_F(DescribeTest, SixteenBytesTakeThreeParagraphsWithNoTail) {
    currentRecord = appendBlock(std::vector<uint8_t>(16, 0), UNMARKED);
    EXPECT_EQ(recordParagraphs(currentRecord), 3);
    EXPECT_EQ(recordTailBytes(currentRecord), 0);
}

// (0xFFFF - 2) * 16 + 15 = 1048543 has seven digits, one more than the usual width of six. The
// fields are set directly because no block of that size is built.
TEST_F(DescribeTest, TheLargestRecordFitsTheSizeText) {
    currentRecord = arenaStart;
    setRecordParagraphs(currentRecord, 0xFFFF);
    setRecordTailBytes(currentRecord, 15);
    describeBlock();
    EXPECT_EQ(std::string(sizeText), "1048543");
}

TEST_F(DescribeTest, TheListRowLinesUpItsColumnsAndReturnsToColumnOne) {
    currentRecord = appendBlock(headerBlock(0, "HELLO", 100, 10, 100), UNMARKED);
    con::setWindow(6, 13, 75, 22);
    con::setTextAttribute(0x1F);
    // Row 4 of a window whose top is screen row 13 is screen row 16.
    con::gotoXY(1, 4);
    describeBlock();
    printBlockRow();
    EXPECT_TRUE(cellsAre(
        6, 16, " Program     HELLO              100           10            100    ", 0x1F));
    EXPECT_EQ(charAt(7, 16), 'P');
    EXPECT_EQ(charAt(19, 16), 'H');
    EXPECT_EQ(charAt(38, 16), '1');
    EXPECT_EQ(charAt(52, 16), '1');
    EXPECT_EQ(charAt(66, 16), '1');
    // Columns 6 to 72 hold the 67 characters; column 73 keeps its old attribute, so the row does
    // not fill the 70-column window.
    EXPECT_EQ(attrAt(73, 16), 0x07) << "the row is 67 characters long";
    EXPECT_EQ(con::whereX(), 1);
    EXPECT_EQ(con::whereY(), 4);

    // Printed over the first row, since the cursor came back to its start. None is padded like a
    // number, which keeps the columns in line.
    currentRecord = appendBlock(std::vector<uint8_t>(100, 0), UNMARKED);
    describeBlock();
    printBlockRow();
    EXPECT_TRUE(cellsAre(
        6, 16, " Bytes       " + SHADES + "         100           None          None   ", 0x1F));
}

TEST_F(DescribeTest, TheInformationBlockFillsWindowRowsFourToEight) {
    currentRecord = appendBlock(headerBlock(3, "screen", 6912, 16384, 32768), UNMARKED);
    describeBlock();
    con::setWindow(22, 8, 58, 18); // the work panel's window
    con::setTextAttribute(0x1F);
    // A position away from the block, to show that printBlockInfo chooses its own rows instead of
    // starting at the cursor.
    con::gotoXY(5, 9);
    printBlockInfo();
    EXPECT_TRUE(cellsAre(22, 11, "   Type  : Bytes  ", 0x1F));
    EXPECT_TRUE(cellsAre(22, 12, "   Name  : screen    ", 0x1F));
    EXPECT_TRUE(cellsAre(22, 13, "   Size  : 6912  ", 0x1F));
    EXPECT_TRUE(cellsAre(22, 14, "   Start : 16384 ", 0x1F));
    EXPECT_TRUE(cellsAre(22, 15, "   End   : 32768 ", 0x1F));
    // Window column 12 is screen column 22 + 11 = 33. The two checks after it show that the rows
    // just above and below the block stay blank.
    EXPECT_EQ(charAt(33, 11), 'B') << "values from window column 12";
    EXPECT_EQ(charAt(22, 10), ' ');
    EXPECT_EQ(charAt(22, 16), ' ');
}

// Any mark other than 0 counts as marked, including values such as 0x01 and 0x80. The mark changes
// only the foreground: 112 (0x70) becomes 126 (0x7E) and 31 (0x1F) becomes 30 (0x1E). The list and
// the chooser use the same two pairs with row and cursor swapped.
TEST_F(DescribeTest, RowColoursFollowRoleAndMark) {
    struct Case {
        uint16_t role;
        uint8_t mark;
        uint8_t attribute;
    };
    const Case cases[] = {
        {ROLE_LIST_ROW, 0x00, 112},
        {ROLE_LIST_ROW, 0xFF, 126},
        {ROLE_LIST_ROW, 0x01, 126},
        {ROLE_LIST_CURSOR, 0x00, 31},
        {ROLE_LIST_CURSOR, 0xFF, 30},
        {ROLE_CHOOSER_ROW, 0x00, 31},
        {ROLE_CHOOSER_ROW, 0x80, 30},
        {ROLE_CHOOSER_CURSOR, 0x00, 112},
        {ROLE_CHOOSER_CURSOR, 0xFF, 126},
        {4, 0xFF, 0x42},
        {0xFFFF, 0x00, 0x42},
    };
    currentRecord = appendRecord(2, UNMARKED);
    for (const Case& c : cases) {
        setRecordMark(currentRecord, c.mark);
        // 0x42 is a colour that none of the four roles sets, so finding it afterwards proves that
        // an unknown role such as 4 or 0xFFFF leaves the attribute alone.
        con::setTextAttribute(0x42);
        setRowColour(c.role);
        EXPECT_EQ(con::textAttribute(), c.attribute)
            << "role " << c.role << ", mark " << int(c.mark);
    }
}

// The header takes both its position and its colour from the console, so the caller must set them
// first.
TEST_F(DescribeTest, TheListHeaderIsWrittenAtTheCursor) {
    con::gotoXY(9, 11);
    con::setTextAttribute(116);
    printListHeader();
    EXPECT_TRUE(
        cellsAre(9, 11, "Type       Name file          Size          Start         End", 116));
}

} // namespace
