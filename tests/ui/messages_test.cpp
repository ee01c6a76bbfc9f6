/*
 * Checks the operation panel, the message box, the file-name prompt and the mapping from DOS codes
 * to message texts. setErrorFromDos turns a DOS code into errorCode; showMessage picks the text by
 * it, sounds the alarm, waits for one key and restores the screen. The box is gone when
 * showMessage returns, so its cells are checked from a callback that runs during the wait.
 * errorCode, frameAttribute and the text in entry zero are shared state that outlives a call.
 */
#include "ui/messages.h"

#include "platform/dos/dos.h"
#include "platform/pc/pit.h"
#include "ui/keys.h"
#include "ui/panels.h"
#include "ui_fixture.h"

#include <string>

namespace {

using test::PcTest;
using uitest::Snapshot;

class MessagesTest : public PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        uitest::fillBusyScreen();
    }
};

TEST_F(MessagesTest, OperationPanelWithTitleAndQuestion) {
    showOperationPanel(OP_PRINT_DIRECTORY, 1);
    EXPECT_TRUE(cellsAre(20, 7, "\xC9\xCD\xCD", 23));
    EXPECT_TRUE(cellsAre(58, 19, "\xCD\xCD\xBC", 23));
    EXPECT_TRUE(cellsAre(21, 9, "       ", 23));
    EXPECT_TRUE(cellsAre(28, 9, "PRINT DIRECTORY OF TAPE.", 28));
    // Each piece starts where the last one ended: 28 + 15 = 43, then 46, 49, 52 and 54, where the
    // frame's attribute takes over again.
    EXPECT_TRUE(cellsAre(28, 15, "Are you sure ? ", 31));
    EXPECT_TRUE(cellsAre(43, 15, "(Y)", 26));
    EXPECT_TRUE(cellsAre(46, 15, "no/", 31));
    EXPECT_TRUE(cellsAre(49, 15, "(N)", 26));
    EXPECT_TRUE(cellsAre(52, 15, "o.", 31));
    EXPECT_TRUE(cellsAre(54, 15, "     ", 23));
    EXPECT_EQ(con::textAttribute(), 31);
    EXPECT_EQ(frameAttribute, 23);
    ConsoleState state;
    con::captureState(state);
    EXPECT_EQ(state.windowLeft, 22);
    EXPECT_EQ(state.windowTop, 8);
    EXPECT_EQ(state.windowRight, 58);
    EXPECT_EQ(state.windowBottom, 18);
}

TEST_F(MessagesTest, OperationPanelTitlesAndAnEmptyPanel) {
    for (uint16_t title = 0; title < 9; ++title) {
        showOperationPanel(title, 0);
        EXPECT_TRUE(cellsAre(28, 9, operationTitles[title], 28)) << title;
        EXPECT_TRUE(cellsAre(21, 15, std::string(39, ' '), 23)) << "no question";
        closeWorkPanel();
    }
    EXPECT_STREQ(operationTitles[OP_VERIFY_TAPE], "  VERIVY FILE FROM TAPE .");
    EXPECT_STREQ(operationTitles[OP_LOAD_TAPE], "  LOAD FILE FROM  TAPE .");
    // 9 is one past the last title tried above: the panel still opens, with an empty inside.
    showOperationPanel(9, 0);
    for (int row = 8; row <= 18; ++row) {
        EXPECT_TRUE(cellsAre(20, row, "\xBA" + std::string(39, ' ') + "\xBA", 23)) << row;
    }
}

TEST_F(MessagesTest, MessageBoxShowsTheTextWaitsForOneKeyAndPutsEverythingBack) {
    struct Case {
        int16_t code;
        const char* bar;
    };
    const Case cases[] = {
        {2, " No such file or directory ."},
        {15, " No such device ."},
        {0, " Error 0 ."},
        {14, " Error 14 ."},
        {27, " Error 27 ."},
        {-1, " Unknown DOS error ."},
        {36, " Error 36 ."},
        {-7, " Error -7 ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Each round starts from a fresh screen and an empty tone list, so the nine tones counted
        // below belong to this box alone.
        uitest::fillBusyScreen();
        pc::clearSpeakerTones();
        Snapshot before = Snapshot::take();
        errorCode = c.code;
        whenWaiting([&] {
            EXPECT_TRUE(cellsAre(26, 5, "\xC9\xCD", 199));
            EXPECT_TRUE(cellsAre(27, 11, " ", 199));
            EXPECT_TRUE(cellsAre(34, 8, "  Displaying messages :", 79));
            std::string bar = c.bar;
            EXPECT_TRUE(cellsAre(28, 11, "      ", 31));
            EXPECT_TRUE(cellsAre(34, 11, bar, 31));
            // The bar runs from column 34 to the window's edge at 64, which is 31 cells. " Error 0
            // ." takes 10, so 21 blanks follow from column 44. A text over 31 would wrap the
            // unsigned count here.
            EXPECT_TRUE(cellsAre(34 + int(bar.size()), 11, std::string(31 - bar.size(), ' '), 31));
            EXPECT_TRUE(cellsAre(28, 12, std::string(37, ' '), 199));
            EXPECT_EQ(pc::speakerTones().size(), 9u) << "the alarm sounded before the wait";
            // An extended key ends the wait too; it shows up as lastKey 0 with its scan code, 60,
            // in lastScan.
            press(test::F(2));
        });
        showMessage();
        EXPECT_EQ(frontEnd.waits, 1u);
        EXPECT_TRUE(Snapshot::take() == before);
        EXPECT_EQ(lastKey, 0);
        EXPECT_EQ(lastScan, 60);
        EXPECT_EQ(errorCode, c.code) << "the box leaves errorCode";
        frontEnd.waits = 0;
    }
}

TEST_F(MessagesTest, LongTextRunsOnToTheNextRow) {
    errorCode = 16;
    whenWaiting([this] {
        // 28 characters fill columns 34 to 61 and three more reach the window's edge at 64, so the
        // word breaks there and goes on at column 28 of the next row.
        EXPECT_TRUE(cellsAre(34, 11, " Attempted to remove current", 31));
        EXPECT_TRUE(cellsAre(62, 11, " di", 31));
        EXPECT_TRUE(cellsAre(28, 12, "rectory .", 31));
        press(test::ENTER);
    });
    showMessage();
}

TEST_F(MessagesTest, MessageOverAnOperationPanelRestoresThePanel) {
    Snapshot before = Snapshot::take();
    showOperationPanel(OP_DELETE, 1);
    con::gotoXY(3, 4);
    Snapshot panel = Snapshot::take();
    errorCode = 8;
    press(test::ch('x'));
    showMessage();
    EXPECT_TRUE(Snapshot::take() == panel);
    // The box leaves its own 199 here, so code that opens a panel directly afterwards must set
    // frameAttribute first.
    EXPECT_EQ(frameAttribute, 199);
    closeWorkPanel();
    EXPECT_TRUE(Snapshot::take() == before);
}

TEST_F(MessagesTest, TapeMessageInEntryZero) {
    setErrorTextZero(" Tape operation aborted");
    errorCode = 0;
    whenWaiting([this] {
        // The box adds a space in front and " ." behind, so the text's own leading space makes
        // two.
        EXPECT_TRUE(cellsAre(34, 11, "  Tape operation aborted .", 31));
        press(test::ESC);
    });
    showMessage();
    // Entry zero is shared by all the tests, and the message box test expects Error 0 there, so it
    // must be put back.
    restoreErrorTextZero();
    EXPECT_STREQ(errorTexts[0], "Error 0");
}

TEST_F(MessagesTest, PromptFileNamePreparesAnEmptyField) {
    editBuffer[0] = 'z';
    promptFileName(OP_SAVE_DISK);
    EXPECT_TRUE(cellsAre(28, 9, "   SAVE FILE TO DISK .", 28));
    EXPECT_TRUE(cellsAre(28, 12, "Input   name    file :", 31));
    EXPECT_TRUE(cellsAre(22, 15, std::string(37, ' '), 127));
    EXPECT_TRUE(cellsAre(21, 15, " ", 23));
    EXPECT_EQ(con::cursorScreenColumn(), 22);
    EXPECT_EQ(con::cursorScreenRow(), 15);
    EXPECT_EQ(con::textAttribute(), 127);
    EXPECT_EQ(editCapacity, 36);
    EXPECT_EQ(editCursor, 0);
    EXPECT_EQ(std::string(editBuffer), std::string(36, ' '));
    // The prompt leaves everything editLine needs, so it can run at once. 8 typed characters and
    // 29 blanks fill the 37 cells, one more than the 36 that can be edited.
    type("tape.blk");
    press(test::ENTER);
    editLine();
    EXPECT_TRUE(cellsAre(22, 15, "tape.blk" + std::string(29, ' '), 127));
}

TEST_F(MessagesTest, NewLineGoesToTheStartOfTheNextRow) {
    showOperationPanel(OP_INFO, 0);
    con::gotoXY(5, 3);
    newLine();
    EXPECT_EQ(con::whereX(), 1);
    EXPECT_EQ(con::whereY(), 4);
}

TEST_F(MessagesTest, DosErrorTable) {
    struct Case {
        uint16_t dos;
        int16_t error;
    };
    // Several DOS codes share one error, such as 7, 8 and 9 giving 8. The last rows pin the upper
    // end: 88 still gives -1, while 89, 500 and 65535 give 19.
    const Case cases[] = {
        {0, 0},   {1, 19},  {2, 2},    {3, 2},      {4, 4},   {5, 5},   {6, 6},   {7, 8},
        {8, 8},   {9, 8},   {10, 20},  {11, 21},    {12, 5},  {13, 19}, {14, -1}, {15, 22},
        {16, 5},  {17, 17}, {18, 2},   {19, -1},    {21, -1}, {31, -1}, {32, 5},  {33, 5},
        {34, -1}, {50, 15}, {52, 35},  {53, 2},     {55, 15}, {60, 19}, {63, 2},  {64, 2},
        {65, 5},  {66, 15}, {67, 2},   {71, 19},    {80, 35}, {83, -1}, {85, 35}, {87, 19},
        {88, -1}, {89, 19}, {500, 19}, {65535, 19},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorCodeForDos(c.dos), c.error) << "DOS code " << c.dos;
        // 99 is no expected result, so a value left by the previous row cannot pass for a new one.
        errorCode = 99;
        setErrorFromDos(c.dos);
        EXPECT_EQ(errorCode, c.error) << "DOS code " << c.dos;
    }
}

TEST_F(MessagesTest, RefusedFileOpenShowsItsText) {
    struct Case {
        uint16_t dosCode;
        const char* bar;
    };
    // Follows a DOS code through both steps to its text: path not found becomes error 2, shown as
    // No such file or directory.
    const Case cases[] = {
        {dos::ERROR_PATH_NOT_FOUND, " No such file or directory ."},
        {dos::ERROR_ACCESS_DENIED, " Permission denied ."},
        {dos::ERROR_FILE_EXISTS, " File already exists ."},
        {dos::ERROR_FAIL_I24, " Unknown DOS error ."},
    };
    for (const Case& c : cases) {
        setErrorFromDos(c.dosCode);
        whenWaiting([&] {
            EXPECT_TRUE(cellsAre(34, 11, c.bar, 31)) << c.dosCode;
            press(test::ENTER);
        });
        showMessage();
    }
}

} // namespace
