/*
 * Checks that panels draw their frame and shadow, set their text window and put the screen back on
 * closing. frameAttribute colours the frame and must be set before a panel opens; drawFrame builds
 * the cells in frameBuffer, two bytes each. Nested panels are closed in reverse order, so that
 * each close brings back the screen its own opening covered. Snapshots from before opening and
 * after closing are compared to prove it.
 */
#include "ui/panels.h"

#include "ui_fixture.h"

#include <functional>
#include <string>

namespace {

using test::PcTest;
using uitest::Snapshot;

class PanelsTest : public PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        uitest::fillBusyScreen();
    }
};

// The width counts both corners, so it must be at least 2: 41 gives 39 line characters between
// them. The next two helpers share this rule.
std::string frameTop(int width) {
    return "\xC9" + std::string(size_t(width - 2), '\xCD') + "\xBB";
}
std::string frameMiddle(int width) {
    return "\xBA" + std::string(size_t(width - 2), ' ') + "\xBA";
}
std::string frameBottom(int width) {
    return "\xC8" + std::string(size_t(width - 2), '\xCD') + "\xBC";
}

TEST_F(PanelsTest, WorkPanelDrawsItsFrameAndShadowAndSetsItsWindow) {
    Snapshot before = Snapshot::take();
    frameAttribute = 23;
    openWorkPanel();
    EXPECT_TRUE(cellsAre(20, 7, frameTop(41), 23));
    for (int row = 8; row <= 18; ++row) {
        EXPECT_TRUE(cellsAre(20, row, frameMiddle(41), 23)) << "row " << row;
    }
    EXPECT_TRUE(cellsAre(20, 19, frameBottom(41), 23));
    // The shadow: columns 61-62 of rows 8-20 and columns 22-62 of row 20, characters kept.
    auto shadowed = [&](int column, int row) {
        // Screen positions count from 1, with 80 cells to a row and two bytes to a cell, the
        // character first. Column 61 of row 8 is at (7 * 80 + 60) * 2 = 1240, its attribute at
        // 1241.
        size_t i = size_t((row - 1) * 80 + column - 1) * 2;
        EXPECT_EQ(charAt(column, row), before.cells[i]) << column << "," << row;
        EXPECT_EQ(attrAt(column, row), 8) << column << "," << row;
    };
    for (int row = 8; row <= 20; ++row) {
        shadowed(61, row);
        shadowed(62, row);
    }
    for (int column = 22; column <= 62; ++column) {
        shadowed(column, 20);
    }
    // Just outside the shadow nothing changed.
    for (int row = 7; row <= 21; ++row) {
        size_t i = size_t((row - 1) * 80 + 63 - 1) * 2;
        EXPECT_EQ(attrAt(63, row), before.cells[i + 1]);
    }
    // The shadow is shifted two columns right and one row down, so the cells under the frame's
    // bottom left corner and beside its top right corner keep their attributes.
    EXPECT_EQ(attrAt(20, 20), before.cells[size_t((19 * 80) + 19) * 2 + 1]);
    EXPECT_EQ(attrAt(21, 20), before.cells[size_t((19 * 80) + 20) * 2 + 1]);
    EXPECT_EQ(attrAt(62, 7), before.cells[size_t((6 * 80) + 61) * 2 + 1]);

    ConsoleState state;
    con::captureState(state);
    EXPECT_EQ(state.windowLeft, 22);
    EXPECT_EQ(state.windowTop, 8);
    EXPECT_EQ(state.windowRight, 58);
    EXPECT_EQ(state.windowBottom, 18);
    EXPECT_EQ(con::whereX(), 1);
    EXPECT_EQ(con::whereY(), 1);
    EXPECT_EQ(con::textAttribute(), 0x3E) << "opening leaves the text attribute";
}

// One panel's open and close functions with its frame and window in screen positions, edges
// included. The window is listed, not computed, because the insets differ: the picker's starts two
// rows below its frame's top, the others' one.
struct PanelCase {
    const char* name;
    void (*open)();
    void (*close)();
    int frameLeft, frameTop, frameRight, frameBottom;
    int windowLeft, windowTop, windowRight, windowBottom;
};

const PanelCase PANELS[] = {
    {"work", openWorkPanel, closeWorkPanel, 20, 7, 60, 19, 22, 8, 58, 18},
    {"message", openMessagePanel, closeMessagePanel, 26, 5, 66, 17, 28, 6, 64, 16},
    {"picker", openPickerPanel, closePickerPanel, 10, 7, 70, 19, 12, 9, 69, 18},
};

TEST_F(PanelsTest, EveryPanelOpensAtItsPlaceAndClosingPutsEverythingBack) {
    for (const PanelCase& panel : PANELS) {
        SCOPED_TRACE(panel.name);
        uitest::fillBusyScreen();
        Snapshot before = Snapshot::take();
        frameAttribute = 199;
        panel.open();
        int width = panel.frameRight - panel.frameLeft + 1;
        EXPECT_TRUE(cellsAre(panel.frameLeft, panel.frameTop, frameTop(width), 199));
        EXPECT_TRUE(cellsAre(panel.frameLeft, panel.frameBottom, frameBottom(width), 199));
        EXPECT_TRUE(cellsAre(panel.frameLeft, panel.frameTop + 1, frameMiddle(width), 199));
        EXPECT_EQ(attrAt(panel.frameRight + 2, panel.frameBottom + 1), 8);
        ConsoleState state;
        con::captureState(state);
        EXPECT_EQ(state.windowLeft, panel.windowLeft);
        EXPECT_EQ(state.windowTop, panel.windowTop);
        EXPECT_EQ(state.windowRight, panel.windowRight);
        EXPECT_EQ(state.windowBottom, panel.windowBottom);
        // Changes the attribute, the cells and the cursor inside the window, so closing has
        // something to undo.
        con::setTextAttribute(0x4F);
        con::putString("scribble\r\nmore");
        frameAttribute = 23;
        panel.close();
        EXPECT_TRUE(Snapshot::take() == before);
        EXPECT_EQ(frameAttribute, 23) << "closing leaves frameAttribute as the caller set it";
    }
}

TEST_F(PanelsTest, MessagePanelOverTheWorkPanelRestoresBothInTurn) {
    Snapshot before = Snapshot::take();
    frameAttribute = 23;
    openWorkPanel();
    con::setTextAttribute(31);
    con::gotoXY(4, 5);
    con::putString("work text");
    Snapshot insideWork = Snapshot::take();
    frameAttribute = 199;
    // The two frames overlap in columns 26 to 60 and rows 7 to 17, and what this opening saves
    // must not replace what the work panel saved.
    openMessagePanel();
    EXPECT_TRUE(cellsAre(26, 5, frameTop(41), 199));
    con::putString("message text");
    closeMessagePanel();
    EXPECT_TRUE(Snapshot::take() == insideWork);
    closeWorkPanel();
    EXPECT_TRUE(Snapshot::take() == before);
}

TEST_F(PanelsTest, FrameWithBlinkingAttributeHasABlankRedInside) {
    frameAttribute = 199;
    drawFrame(5, 3, 9, 6);
    EXPECT_TRUE(cellsAre(5, 3, frameTop(5), 199));
    EXPECT_TRUE(cellsAre(5, 4, frameMiddle(5), 199));
    EXPECT_TRUE(cellsAre(5, 5, frameMiddle(5), 199));
    EXPECT_TRUE(cellsAre(5, 6, frameBottom(5), 199));
    EXPECT_EQ(frameBuffer[0], 201);
    // A row is 5 cells of 2 bytes, so byte 10 is the left edge of the second row.
    EXPECT_EQ(frameBuffer[2 * 5], 186) << "the frame is built row by row, width cells to a row";
}

TEST_F(PanelsTest, BuildFrameTakesAnyCharacters) {
    frameAttribute = 0x70;
    // The sizes are one less than the cells drawn: 3 and 2 give 4 columns by 3 rows, 12 cells. The
    // corners go top left, top right, bottom left, bottom right, followed by the horizontal,
    // vertical and inside characters.
    buildFrame(3, 2, 'a', 'b', 'c', 'd', '-', '|', '.');
    std::string cells;
    for (int i = 0; i < 12; ++i) {
        cells += char(frameBuffer[2 * i]);
        EXPECT_EQ(frameBuffer[2 * i + 1], 0x70);
    }
    EXPECT_EQ(cells, "a--b|..|c--d");
}

TEST_F(PanelsTest, ShadowOffTheScreenChangesNothing) {
    Snapshot before = Snapshot::take();
    // Column 81 lies past the 80-column row; the shadow is then dropped whole, even the columns
    // that would fit.
    castShadow(70, 20, 81, 25);
    EXPECT_TRUE(Snapshot::take() == before);
}

} // namespace
