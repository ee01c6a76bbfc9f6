/*
 * Checks the chooser panel by the screen cells it leaves: the file path on row 8, the column
 * header on row 9 and, below them, a window for the list. The panel reads currentFileName and
 * frameAttribute, so both are set before it opens, and closing must put the busy screen back.
 */
#include "disk/load.h"
#include "ui/panels.h"
#include "ui_fixture.h"

#include <cstring>
#include <string>

namespace {

using test::PcTest;
using uitest::Snapshot;

class ChooserPanelTest : public PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        uitest::fillBusyScreen();
    }
};

TEST_F(ChooserPanelTest, HeadingShowsThePathAndTheColumnHeader) {
    Snapshot before = Snapshot::take();
    std::strcpy(currentFileName, "C:\\TAPES\\GAMES.BLK");
    frameAttribute = 23;
    openChooserPanel();
    EXPECT_TRUE(cellsAre(4, 7, "\xC9\xCD", 23));
    EXPECT_TRUE(cellsAre(75, 19, "\xCD\xBC", 23));
    // The shadow's far corner lies two columns right of and one row below the frame's corner at
    // (76, 19).
    EXPECT_EQ(attrAt(78, 20), 8);
    EXPECT_TRUE(cellsAre(5, 8, " ", 23));
    EXPECT_TRUE(cellsAre(6, 8, "C:\\TAPES\\GAMES.BLK", 26));
    EXPECT_TRUE(cellsAre(24, 8, "  ", 23));
    EXPECT_TRUE(
        cellsAre(6, 9, "Type       Name file          Size          Start         End", 23));
    EXPECT_EQ(con::textAttribute(), 23);
    con::putString("first row");
    EXPECT_TRUE(cellsAre(6, 10, "first row", 23));
    ConsoleState state;
    con::captureState(state);
    EXPECT_EQ(state.windowLeft, 6);
    EXPECT_EQ(state.windowTop, 10);
    EXPECT_EQ(state.windowRight, 75);
    EXPECT_EQ(state.windowBottom, 18);
    closeChooserPanel();
    EXPECT_TRUE(Snapshot::take() == before);
}

TEST_F(ChooserPanelTest, PathTooLongForTheRowIsShownByItsEnd) {
    std::string path = "C:\\" + std::string(60, 'D') + "\\GAMES.BLK"; // 73 characters
    std::strcpy(currentFileName, path.c_str());
    frameAttribute = 23;
    openChooserPanel();
    // Columns 6 to 74 hold 69 cells: three dots and the path's last 66 characters, so 7 of the 73
    // are cut.
    EXPECT_TRUE(cellsAre(6, 8, "..." + path.substr(path.size() - 66), 26));
    EXPECT_TRUE(cellsAre(75, 8, " ", 23));
    EXPECT_TRUE(cellsAre(6, 9, "Type", 23));
}

} // namespace
