#include "catalogue/describe.h"
#include "catalogue/list_view.h"
#include "catalogue_fixture.h"
#include "platform/pc/console.h"
#include "ui/keys.h"
#include "ui/panels.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using cattest::appendBlock;
using cattest::CatalogueTest;
using cattest::headerBlock;

constexpr int LEFT = 6, TOP = 13, RIGHT = 75;

class ListViewTest : public CatalogueTest {
  protected:
    // Records named REC01, REC02, ... with the given marks (0 for all unmarked), relinked, and
    // the list window set as the main screen has it.
    void makeRecords(int count, std::vector<uint8_t> marks = {}) {
        for (int i = 1; i <= count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "REC%02d", i);
            uint8_t mark = size_t(i) <= marks.size() ? marks[size_t(i - 1)] : UNMARKED;
            records.push_back(appendBlock(headerBlock(3, name, 100, 0, 0), mark));
        }
        relinkCatalogue();
        currentRecord = arenaStart;
        frameAttribute = 23;
        con::setWindow(LEFT, TOP, RIGHT, TOP + LIST_ROWS - 1);
    }

    std::string freeLine() const {
        return "< Free memory = " + std::to_string(16UL * (arenaLimit - endMarker)) + " >";
    }

    // Each window row as "REC03 31" (a record row and its attribute), "free" (the free-memory
    // line), "" (blank) or "?" followed by the row's text. A row whose blank cells after the text
    // are not in the list's 112 says so: "REC03 31, blank 126".
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int r = TOP; r < TOP + LIST_ROWS; ++r) {
            out.push_back(describeRow(r));
        }
        return out;
    }

    std::string describeRow(int r) const {
        std::string row = bytes(r, LEFT, RIGHT);
        auto allAttr = [&](int from, int to, uint8_t a) {
            for (int c = from; c <= to; ++c) {
                if (attrAt(c, r) != a) {
                    return false;
                }
            }
            return true;
        };
        std::string blanks(70, ' ');
        if (row == blanks && allAttr(LEFT, RIGHT, 112)) {
            return "";
        }
        auto blankCells = [&](int from) {
            uint8_t a = attrAt(from, r);
            return !allAttr(from, RIGHT, a) ? std::string(", blank mixed")
                   : a == 112               ? std::string()
                                            : ", blank " + std::to_string(a);
        };
        std::string line = freeLine();
        if (row == line + std::string(70 - line.size(), ' ') &&
            allAttr(LEFT, LEFT + int(line.size()) - 1, 122)) {
            return "free" + blankCells(LEFT + int(line.size()));
        }
        std::string name = row.substr(13, 5);
        std::string want =
            " Bytes       " + name + "              100           0             0      " + "   ";
        uint8_t a = attrAt(LEFT, r);
        if (row == want && allAttr(LEFT, LEFT + 66, a)) {
            return name + " " + std::to_string(a) + blankCells(LEFT + 67);
        }
        return "?" + row;
    }

    // Expected rows: record numbers from `first` on, the cursor on window row `cursorRow`, then
    // the free-memory line if the records end inside the window; the rows of `blankIn126` have
    // their blank cells in 126, the colour of a marked row.
    std::vector<std::string> expectRows(int first, int cursorRow, int count,
                                        std::vector<int> blankIn126 = {}) const {
        std::vector<std::string> out;
        int n = first;
        for (int r = 1; r <= LIST_ROWS; ++r, ++n) {
            if (n <= count) {
                char name[16];
                std::snprintf(name, sizeof name, "REC%02d", n);
                uint8_t mark = recordMark(records[size_t(n - 1)]);
                int attr = r == cursorRow ? (mark ? 30 : 31) : (mark ? 126 : 112);
                out.push_back(std::string(name) + " " + std::to_string(attr));
            } else if (n == count + 1) {
                out.push_back("free");
            } else {
                out.push_back("");
            }
            if (std::find(blankIn126.begin(), blankIn126.end(), r) != blankIn126.end()) {
                out.back() += ", blank 126";
            }
        }
        return out;
    }

    void expectCursor(int record, int windowRow) {
        EXPECT_EQ(currentRecord, records[size_t(record - 1)]);
        EXPECT_EQ(con::whereX(), 1);
        EXPECT_EQ(con::whereY(), windowRow);
    }

    std::array<uint8_t, 80 * 25 * 2> snapshot() const {
        std::array<uint8_t, 80 * 25 * 2> cells{};
        con::saveRect(1, 1, 80, 25, cells.data());
        return cells;
    }

    std::vector<uint16_t> records;
};

TEST_F(ListViewTest, AnEmptyCatalogueShowsTheFreeMemoryLineAndIgnoresEveryKey) {
    makeRecords(0);
    redrawList();
    std::vector<std::string> want(LIST_ROWS, "");
    want[0] = "free";
    EXPECT_EQ(rows(), want);
    EXPECT_EQ(freeLine(),
              "< Free memory = " +
                  std::to_string(16UL * (config.freeMemoryEnd - config.freeMemoryStart)) + " >");
    auto before = snapshot();
    for (auto step : {moveCursorUp, moveCursorDown, pageUp, pageDown, toggleMark, markAllRecords,
                      unmarkAllRecords}) {
        step();
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(currentRecord, arenaStart);
        EXPECT_EQ(recordMark(endMarker), MARKED);
        EXPECT_EQ(recordParagraphs(endMarker), 0);
    }
}

TEST_F(ListViewTest, ShowFreeMemoryReturnsToColumnOneInTheFrameAttribute) {
    makeRecords(1);
    con::gotoXY(1, 3);
    showFreeMemory();
    EXPECT_TRUE(cellsAre(LEFT, TOP + 2, freeLine(), 122));
    EXPECT_EQ(con::textAttribute(), 23);
    EXPECT_EQ(con::whereX(), 1);
    EXPECT_EQ(con::whereY(), 3);
}

TEST_F(ListViewTest, OneRecordKeepsTheCursor) {
    makeRecords(1);
    redrawList();
    EXPECT_EQ(rows(), expectRows(1, 1, 1));
    expectCursor(1, 1);
    moveCursorDown();
    EXPECT_EQ(rows(), expectRows(1, 1, 1));
    expectCursor(1, 1);
    moveCursorUp();
    EXPECT_EQ(rows(), expectRows(1, 1, 1));
    expectCursor(1, 1);
    toggleMark();
    EXPECT_EQ(recordMark(records[0]), MARKED);
    EXPECT_EQ(rows()[0], "REC01 30");
    EXPECT_EQ(rows()[1], "free");
    expectCursor(1, 1);
    EXPECT_EQ(lastKey, 0);
    EXPECT_EQ(lastScan, 80);
}

TEST_F(ListViewTest, RedrawPutsTheCursorRecordOnTheTopRow) {
    makeRecords(12, {0, MARKED, 0, MARKED});
    currentRecord = records[1];
    redrawList();
    EXPECT_EQ(rows(), expectRows(2, 1, 12));
    expectCursor(2, 1);
    currentRecord = records[6];
    redrawList();
    EXPECT_EQ(rows(), expectRows(7, 1, 12));
}

TEST_F(ListViewTest, DownOnTheLastRecordOnTheBottomRowScrollsTheFreeMemoryLineIn) {
    makeRecords(10, {0, 0, 0, 0, 0, 0, 0, 0, 0, MARKED});
    redrawList();
    for (int i = 0; i < 9; ++i) {
        moveCursorDown();
    }
    EXPECT_EQ(rows(), expectRows(1, 10, 10));
    expectCursor(10, 10);
    moveCursorDown();
    // The line scrolled in is blank in the colour the marked record was just written in.
    EXPECT_EQ(rows(), expectRows(2, 9, 10, {10}));
    expectCursor(10, 9);
    moveCursorDown();
    EXPECT_EQ(rows(), expectRows(2, 9, 10, {10})) << "again: the free-memory line is written anew";
    expectCursor(10, 9);
}

TEST_F(ListViewTest, DownOnTheBottomRowScrollsOneRecordIn) {
    makeRecords(12, {0, 0, 0, 0, 0, 0, 0, 0, 0, MARKED});
    redrawList();
    for (int i = 0; i < 10; ++i) {
        moveCursorDown();
    }
    EXPECT_EQ(rows(), expectRows(2, 10, 12, {10}));
    expectCursor(11, 10);
}

TEST_F(ListViewTest, UpOnTheTopRowInsertsThePreviousRecord) {
    makeRecords(12, {0, 0, MARKED});
    currentRecord = records[2];
    redrawList();
    moveCursorUp();
    EXPECT_EQ(rows(), expectRows(2, 1, 12, {1})) << "REC12 has left the window";
    expectCursor(2, 1);
    moveCursorDown();
    moveCursorDown();
    moveCursorUp();
    EXPECT_EQ(rows(), expectRows(2, 2, 12, {1}));
    expectCursor(3, 2);
}

// A line that the console scrolls in or inserts is blanked in the attribute current then: that of
// the row the cursor has just left, 112 or, after a marked row, 126. The record written over it
// leaves its last three cells so.
TEST_F(ListViewTest, BlankCellsOfAMovedLineKeepTheColourOfTheRowJustLeft) {
    struct Case {
        const char* what;
        bool up;           // Up on the top row, else Down on the bottom row
        bool marked;       // the mark of the record the cursor leaves
        bool enter;        // Down by Enter, which flips the mark first
        const char* blank; // the blank cells of the cursor's new row
    } cases[] = {
        {"Down from an unmarked record", false, false, false, ""},
        {"Down from a marked record", false, true, false, ", blank 126"},
        {"Enter on an unmarked record", false, false, true, ", blank 126"},
        {"Enter on a marked record", false, true, true, ""},
        {"Up from an unmarked record", true, false, false, ""},
        {"Up from a marked record", true, true, false, ", blank 126"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CatalogueTest::SetUp();
        records.clear();
        const int leaving = c.up ? 12 : 10; // REC12 is drawn on row 1, REC10 on row 10
        std::vector<uint8_t> marks(12, UNMARKED);
        marks[size_t(leaving - 1)] = c.marked ? MARKED : UNMARKED;
        makeRecords(12, marks);
        currentRecord = records[size_t(c.up ? 11 : 0)];
        redrawList();
        for (int i = 0; !c.up && i < 9; ++i) {
            moveCursorDown();
        }
        c.up ? moveCursorUp() : c.enter ? toggleMark() : moveCursorDown();
        // REC11 under the cursor, on row 1 after Up, on row 10 after Down.
        EXPECT_EQ(rows()[c.up ? 0 : 9], std::string("REC11 31") + c.blank);
    }
}

TEST_F(ListViewTest, UpOnTheFirstRecordDoesNothing) {
    makeRecords(3);
    redrawList();
    auto before = snapshot();
    moveCursorUp();
    EXPECT_EQ(snapshot(), before);
    expectCursor(1, 1);
}

TEST_F(ListViewTest, PageUpGoesBackTenRecordsOrToTheFirst) {
    makeRecords(14);
    currentRecord = records[4];
    redrawList();
    pageUp();
    EXPECT_EQ(rows(), expectRows(1, 1, 14));
    expectCursor(1, 1);

    con::gotoXY(1, 4); // a redraw would put the cursor back on row 1
    pageUp();
    EXPECT_EQ(con::whereY(), 4) << "PgUp on the first record does not redraw";

    currentRecord = records[13];
    pageUp();
    EXPECT_EQ(rows(), expectRows(4, 1, 14));
    expectCursor(4, 1);
}

TEST_F(ListViewTest, PageDownGoesOnTenRecordsOrToTheLast) {
    makeRecords(12);
    redrawList();
    pageDown();
    EXPECT_EQ(rows(), expectRows(11, 1, 12));
    expectCursor(11, 1);

    pageDown();
    EXPECT_EQ(rows(), expectRows(12, 1, 12)) << "from the second-to-last record";
    expectCursor(12, 1);

    con::gotoXY(1, 4);
    pageDown();
    EXPECT_EQ(con::whereY(), 4) << "PgDn on the last record does not redraw";
    EXPECT_EQ(currentRecord, records[11]);
}

TEST_F(ListViewTest, EnterFlipsTheMarkAndMovesDown) {
    makeRecords(3);
    redrawList();
    toggleMark();
    EXPECT_EQ(recordMark(records[0]), MARKED);
    EXPECT_EQ(rows(), expectRows(1, 2, 3));
    EXPECT_EQ(rows()[0], "REC01 126");
    expectCursor(2, 2);
    toggleMark();
    toggleMark();
    EXPECT_EQ(rows()[2], "REC03 30") << "on the last record the cursor stays";
    EXPECT_EQ(rows()[3], "free");
    expectCursor(3, 3);
    toggleMark();
    EXPECT_EQ(recordMark(records[2]), UNMARKED);
    EXPECT_EQ(rows()[2], "REC03 31");
    setRecordMark(records[1], 0x01); // a mark the system never stores
    currentRecord = records[1];
    con::gotoXY(1, 2);
    toggleMark();
    EXPECT_EQ(recordMark(records[1]), 0xFE);
}

TEST_F(ListViewTest, MarkAllAndUnmarkAllRedrawFromTheCursor) {
    makeRecords(4, {MARKED, MARKED, MARKED, MARKED});
    redrawList();
    moveCursorDown();
    moveCursorDown();
    std::vector<uint8_t> before = cattest::paragraphsOf(arenaStart, uint16_t(endMarker + 1));
    markAllRecords();
    EXPECT_EQ(cattest::paragraphsOf(arenaStart, uint16_t(endMarker + 1)), before);
    EXPECT_EQ(rows(), expectRows(3, 1, 4));
    expectCursor(3, 1);
    unmarkAllRecords();
    for (uint16_t r : records) {
        EXPECT_EQ(recordMark(r), UNMARKED);
    }
    EXPECT_EQ(rows(), expectRows(3, 1, 4));
    expectCursor(3, 1);
}

TEST_F(ListViewTest, ABrokenBackLinkStopsUpAndPageUp) {
    makeRecords(3);
    currentRecord = records[2];
    redrawList();
    setRecordPrevParagraphs(records[2], 0x7FFF);
    auto before = snapshot();
    moveCursorUp();
    pageUp();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(currentRecord, records[2]);
}

} // namespace
