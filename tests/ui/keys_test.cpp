/*
 * Checks key reading, the speaker sounds and the line editor. readKey leaves its result in lastKey
 * and lastScan and clicks the speaker, whose tones are timed in timer ticks. editLine reads keys
 * until one ends the edit, working on shared globals: editBuffer holds the text, editCapacity its
 * length and editCursor the insert position. These, with the window and screen cursor, must be set
 * up before it runs, and a second run carries on from where they stand.
 */
#include "ui/keys.h"

#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pit.h"
#include "ui_fixture.h"

#include <string>

namespace {

using test::PcTest;

// pc::now and the tones' start times count timer ticks, about 1193 to a millisecond.
constexpr double TICKS_PER_MS = pc::PIT_HZ / 1000.0;

class KeysTest : public PcTest {};

TEST_F(KeysTest, ReadKeyKeepsTheScanCodeOfTheLastExtendedKey) {
    press({test::F(3), test::ch('y')});
    readKey();
    EXPECT_EQ(lastKey, 0);
    EXPECT_EQ(lastScan, 61);
    readKey();
    EXPECT_EQ(lastKey, 'y');
    EXPECT_EQ(lastScan, 61) << "an ordinary key leaves lastScan";
}

TEST_F(KeysTest, EveryKeyClicksAt5000HzForOneMillisecond) {
    press(test::ch('a'));
    uint64_t start = pc::now();
    readKey();
    const auto& tones = pc::speakerTones();
    ASSERT_EQ(tones.size(), 1u);
    // Integer division: 1193181 / 5000 = 238.
    EXPECT_EQ(tones[0].divisor, 1193181u / 5000u);
    EXPECT_EQ(tones[0].durationMs(), 1u);
    EXPECT_NEAR(double(tones[0].startTick - start), TICKS_PER_MS, 10.0)
        << "the click follows 1 ms of silence";
    EXPECT_FALSE(pc::speakerSounding());
}

TEST_F(KeysTest, AlarmRisesInNineStepsAfterTenMillisecondsOfSilence) {
    uint64_t start = pc::now();
    alarmSweep();
    const auto& tones = pc::speakerTones();
    ASSERT_EQ(tones.size(), 9u);
    double expectedStartMs = 1 + 10; // speaker off, 1 ms, then step 0's 10 ms of silence
    // Step k sounds at k * 1000 Hz for 10 + k ms, so the steps start at 11, 22, 34 ms and so on.
    // The whole sweep takes 11 + 135 = 146 ms.
    for (unsigned k = 1; k <= 9; ++k) {
        SCOPED_TRACE(k);
        const pc::Tone& tone = tones[k - 1];
        EXPECT_EQ(tone.divisor, 1193181u / (1000u * k));
        EXPECT_EQ(tone.durationMs(), 10u + k);
        // Each step adds its few port accesses (one tick each).
        EXPECT_NEAR(double(tone.startTick - start), expectedStartMs * TICKS_PER_MS, 8.0 * k);
        expectedStartMs += 10 + k;
    }
    EXPECT_FALSE(pc::speakerSounding());
    EXPECT_NEAR(double(pc::now() - start), 146 * TICKS_PER_MS, 80.0);
}

TEST_F(KeysTest, TonesOfEighteenHertzOrLessChangeNothing) {
    // 1193181 / 18 = 66287 does not fit the timer's 16-bit divisor, while 1193181 / 19 = 62799
    // does, so only the second call makes a tone.
    speakerTone(18);
    EXPECT_FALSE(pc::speakerSounding());
    speakerTone(19);
    EXPECT_TRUE(pc::speakerSounding());
    speakerOff();
    ASSERT_EQ(pc::speakerTones().size(), 1u);
    EXPECT_EQ(pc::speakerTones()[0].divisor, 1193181u / 19u);
}

// The editor over the file-name field: a 36-position field at column 1 of a 37-column window.
class EditorTest : public PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        con::setVideoMode(3);
        con::setWindow(22, 8, 58, 18);
        con::setTextAttribute(127);
        // The window starts at screen row 8, so its row 8 is screen row 15, where the tests look
        // for the field.
        con::gotoXY(1, 8);
        // The capacity is set before clearEditBuffer, which needs it to know how many blanks to
        // write and where the ending zero goes.
        editCapacity = 36;
        editCursor = 0;
        clearEditBuffer();
    }
    static std::string text() { return std::string(editBuffer); }
    // s must be 36 characters or fewer; a longer one would wrap the unsigned count.
    static std::string padded(const std::string& s) { return s + std::string(36 - s.size(), ' '); }
};

TEST_F(EditorTest, ClearEditBufferBlanksTheFieldAndEndsIt) {
    editBuffer[36] = 'x';
    editCapacity = 36;
    clearEditBuffer();
    EXPECT_EQ(text(), std::string(36, ' '));
}

TEST_F(EditorTest, InsertsBeforeTheCursor) {
    // Two LEFT steps take the cursor from 2 to 0. X then pushes A and B right, a blank drops off
    // the end and the text stays 36 long.
    press({test::ch('A'), test::ch('B'), test::LEFT, test::LEFT, test::ch('X'), test::ENTER});
    editLine();
    EXPECT_EQ(text(), padded("XAB"));
    EXPECT_EQ(lastKey, 13);
    EXPECT_EQ(editCursor, 1);
    EXPECT_TRUE(cellsAre(22, 15, padded("XAB"), 127));
    EXPECT_EQ(con::whereX(), 2);
    EXPECT_EQ(bios::getCursorShape(), 0x2020) << "the cursor is hidden again";
}

TEST_F(EditorTest, FullFieldEndsEditingWithTheNextKeyUnapplied) {
    for (const test::Key& last : {test::BACKSPACE, test::LEFT}) {
        SetUp();
        std::string typed = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        type(typed);
        press(last);
        editLine();
        EXPECT_EQ(text(), typed);
        // 36 is one past the last index, so the screen cursor, which would stand at column 37, is
        // held at 36.
        EXPECT_EQ(editCursor, 36);
        EXPECT_EQ(lastKey, last.character);
        EXPECT_EQ(con::whereX(), 36) << "the cursor stays on the last position";
        EXPECT_TRUE(cellsAre(22, 15, typed, 127));
        EXPECT_EQ(pc::queuedKeys(), 0u);
    }
}

TEST_F(EditorTest, BackspaceClosesTheGapAndRedrawsTheRest) {
    type("ABCD");
    // LEFT puts the cursor on D at index 3, so BACKSPACE removes C and leaves the cursor at 2.
    press({test::LEFT, test::BACKSPACE, test::ENTER});
    editLine();
    EXPECT_EQ(text(), padded("ABD"));
    EXPECT_EQ(editCursor, 2);
    EXPECT_EQ(con::whereX(), 3);
    EXPECT_TRUE(cellsAre(22, 15, padded("ABD"), 127));
}

TEST_F(EditorTest, BackspaceAndLeftAtTheStartDoNothing) {
    press({test::BACKSPACE, test::LEFT, test::ESC});
    editLine();
    EXPECT_EQ(text(), padded(""));
    EXPECT_EQ(editCursor, 0);
    EXPECT_EQ(con::whereX(), 1);
    EXPECT_EQ(lastKey, 27);
}

TEST_F(EditorTest, RightStopsOnTheLastPosition) {
    // 40 steps are more than the field holds; the cursor halts at index 35, where Z still fits and
    // fills the field.
    for (int i = 0; i < 40; ++i) {
        press(test::RIGHT);
    }
    press(test::ch('Z'));
    press(test::ENTER);
    editLine();
    std::string expected(35, ' ');
    expected += 'Z';
    EXPECT_EQ(text(), padded(expected).substr(0, 36));
    EXPECT_EQ(editCursor, 36);
}

TEST_F(EditorTest, EnterOnAnEmptyFieldLeavesBlanks) {
    press(test::ENTER);
    editLine();
    EXPECT_EQ(text(), std::string(36, ' '));
    EXPECT_EQ(editBuffer[36], 0);
}

TEST_F(EditorTest, FunctionKeysAndControlCharactersChangeNothing) {
    press({test::ch('q'), test::F(1), test::TAB, test::HOME, test::ch('r'), test::ENTER});
    editLine();
    EXPECT_EQ(text(), padded("qr"));
    EXPECT_EQ(lastScan, 71) << "the last extended key's scan code stays";
}

TEST_F(EditorTest, ATypedAlphaIsACharacter) {
    // Code page 437's 0xE0, as the terminal delivers a typed alpha: a character with no scan code.
    press({test::Key{0xE0, 0}, test::ch('b'), test::ENTER});
    editLine();
    const std::string typed = padded(std::string(1, '\xE0') + "b");
    EXPECT_EQ(text(), typed);
    EXPECT_EQ(editCursor, 2);
    EXPECT_TRUE(cellsAre(22, 15, typed, 127));
    EXPECT_EQ(pc::queuedKeys(), 0u);
}

TEST_F(EditorTest, RunningAgainGoesOnWhereTheLastRunEnded) {
    type("AB");
    press(test::ENTER);
    editLine();
    // Nothing is reset in between: editCursor is still 2, so C lands after AB.
    type("C");
    press(test::ENTER);
    editLine();
    EXPECT_EQ(text(), padded("ABC"));
    EXPECT_TRUE(cellsAre(22, 15, padded("ABC"), 127));
}

TEST_F(EditorTest, TheCursorIsABlockWhileEditing) {
    whenWaiting([] {
        // The block shape can be seen only during the wait, since editLine hides the cursor before
        // it returns.
        EXPECT_EQ(bios::getCursorShape(), 0x011E);
        pc::pressKey(13, pc::SCAN_ENTER, 0);
    });
    editLine();
    EXPECT_EQ(bios::getCursorShape(), 0x2020);
}

} // namespace
