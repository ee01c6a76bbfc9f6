// Start-up and shutdown: the screens on the way in, and the PC put back on the way out.
#include "shell_fixture.h"

#include "catalogue/arena.h"
#include "platform/dos/dos.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "shell/startup.h"
#include "ui/panels.h"

#include <string>
#include <vector>

namespace shelltest {
namespace {

using test::ch;
using test::ESC;

// The callback runs inside run(), at the first wait with no key queued, so it is where the splash
// panel can be inspected. The Esc it queues then ends that wait.
TEST_F(ShellTest, EscOnTheSplashPanelEndsWithThePcAsItWas) {
    StartState start = prepareStart();
    whenWaiting([this] {
        EXPECT_TRUE(cellsAre(28, 10, "Korvin V2.0", 127));
        EXPECT_TRUE(cellsAre(28, 12, "of Sincleir ZX SPECTRUM .", 127));
        EXPECT_TRUE(cellsAre(20, 7, "\xC9\xCD", 127));
        EXPECT_TRUE(cellsAre(1, 1, "\xB2\xB2\xB2", 23));
        EXPECT_TRUE(cellsAre(1, 25, std::string(80, '\xB2'), 23));
        EXPECT_EQ(bios::getCursorShape(), 0x2020);
        press(ESC);
    });
    EXPECT_EQ(run(), 0);
    expectPutBack(start);
    // The size was recorded before run(), so memory still held after the exit would show as a
    // smaller block.
    EXPECT_EQ(largestFreeBlock(), start.freeParagraphs) << "no arena before the splash is gone";
}

TEST_F(ShellTest, TheStartScreenIsCopiedInItsOwnMode) {
    for (int rows : {25, 50}) {
        SCOPED_TRACE(rows);
        // The row count must be in config before the reset that applies it, and the start screen
        // is drawn only afterwards, on the machine that run() will use.
        config.startScreenRows = uint8_t(rows);
        resetWith(config);
        StartState start = prepareStart(rows);
        press(ESC);
        EXPECT_EQ(run(), 0);
        for (int r = 1; r <= 50; ++r) {
            for (int c = 1; c <= 80; ++c) {
                size_t at = size_t(((r - 1) * 80 + c - 1) * 2);
                uint8_t wantChar = r <= rows ? start.screen.character(c, r) : ' ';
                uint8_t wantAttr = r <= rows ? start.screen.attribute(c, r) : 0;
                // Each cell takes two bytes, character then attribute, so row 26, column 1 is at
                // (25 * 80 + 0) * 2 = 4000. With 25 rows, everything from there on must be blanks
                // in attribute 0. ASSERT stops at the first wrong cell instead of reporting
                // thousands.
                ASSERT_EQ(startScreen[at], wantChar) << c << ", " << r;
                ASSERT_EQ(startScreen[at + 1], wantAttr) << c << ", " << r;
            }
        }
        expectPutBack(start, rows);
    }
}

TEST_F(ShellTest, AnyKeyClosesTheSplashPanelAndTheMainScreenFollows) {
    for (test::Key key : {test::F(1), test::DOWN, ch('a'), test::ENTER}) {
        SCOPED_TRACE(int(key.character) * 256 + key.scanCode);
        resetWith(config);
        // This key is already queued when the splash panel asks for one, so the first wait that
        // reaches the callback is the main screen's.
        press(key);
        whenWaiting([this] {
            // Arena bounds are counted in paragraphs of 16 bytes, hence the factor.
            EXPECT_EQ(firstDifference(expectedMainScreen(16UL * (arenaLimit - arenaStart))), "");
            ConsoleState state;
            con::captureState(state);
            // The window spans columns 6 to 75 and rows 13 to 22. Cursor 1, 1 lies outside that
            // range because it is relative to the window.
            EXPECT_EQ((std::vector<int>{state.windowLeft, state.windowTop, state.windowRight,
                                        state.windowBottom, state.cursorX, state.cursorY}),
                      (std::vector<int>{6, 13, 75, 22, 1, 1}));
            EXPECT_EQ(bios::getCursorShape(), 0x2020);
            EXPECT_EQ(endMarker, arenaStart);
            EXPECT_EQ(currentRecord, arenaStart);
            press({ESC, ch('y')});
        });
        EXPECT_EQ(run(), 0);
    }
}

// Watches the screen each time the program pumps the front end, which a millisecond wait does.
class PumpWatcher : public test::TestFrontEnd {
  public:
    struct Moment {
        uint64_t tick;
        Screen screen;
    };
    void pump() override {
        // Several pumps can fall on one tick. Only the first is kept, so each moment stands for a
        // different time.
        if (watching && (moments.empty() || moments.back().tick != pc::now())) {
            moments.push_back({pc::now(), Screen::take()});
        }
    }
    bool watching = false;
    std::vector<Moment> moments;
};

TEST_F(ShellTest, ShutdownGrowsTwelveRectanglesTwentyMillisecondsApart) {
    StartState start = prepareStart();
    PumpWatcher watcher;
    // The watcher replaces the fixture's front end, so callbacks must go into its own onWait;
    // whenWaiting would put them in the queue that is not in use.
    pc::setFrontEnd(&watcher);
    press(ch(' '));
    watcher.onWait.push_back([this] { press(ESC); });
    watcher.onWait.push_back([this, &watcher] {
        // Recording starts only with the last key, which keeps earlier pumps out of the list.
        watcher.watching = true;
        press(ch('y'));
    });
    EXPECT_EQ(run(), 0);
    // The watcher is a local object, so the machine must stop pointing to it before the test
    // returns.
    pc::setFrontEnd(&frontEnd);

    // The animation starts on the cleared screen of the restored mode and waits 20 ms before
    // each rectangle.
    const uint64_t step = 20 * uint64_t(pc::PIT_HZ) / 1000;
    auto& m = watcher.moments;
    size_t first = 0;
    // Character 178 in the top left corner is still the program's backdrop, so those moments came
    // before the screen was cleared.
    while (first < m.size() && m[first].screen.character(1, 1) == 178) {
        ++first;
    }
    // The loops below index twelve moments from first, so a wrong count has to end the test here.
    ASSERT_EQ(m.size() - first, 12u);
    for (size_t i = first + 1; i < m.size(); ++i) {
        // 20 ms is 23863.64 ticks, which the division cuts to 23863. A gap of 23863 or 23864 is
        // therefore right.
        EXPECT_GE(m[i].tick - m[i - 1].tick, step);
        EXPECT_LE(m[i].tick - m[i - 1].tick, step + 1);
    }

    // Before wait k the rectangles 0 .. k-1 are drawn, each the top of the start screen re-flowed
    // to its width.
    for (int k = 0; k < 12; ++k) {
        const Screen& seen = m[first + size_t(k)].screen;
        // The corner moves from column 40, row 12 at k = 0 to column 7, row 1 at k = 11.
        int x = 40 - 3 * k, y = 12 - k;
        EXPECT_EQ(seen.character(x, y), ' ') << "rectangle " << k << " drawn too early";
        if (k > 0) {
            int px = x + 3, py = y + 1, width = 3 + 6 * (k - 1);
            EXPECT_EQ(seen.character(px, py), start.screen.character(1, 1)) << k;
            EXPECT_EQ(seen.attribute(px, py), start.screen.attribute(1, 1)) << k;
            // The text runs on from one rectangle row to the next. At k = 3 the width is 15, so
            // the second row starts with column 16 of the start screen's first row.
            EXPECT_EQ(seen.character(px, py + 1),
                      start.screen.character(width % 80 + 1, width / 80 + 1))
                << k;
            EXPECT_EQ(seen.character(px + width - 1, py), start.screen.character(width, 1)) << k;
        }
    }
    expectPutBack(start);
}

TEST_F(ShellTest, NoArenaMeansAMessageAndAnOrderlyEnd) {
    // Equal start and end leave no free memory for the arena.
    config.freeMemoryStart = 0x9000;
    config.freeMemoryEnd = 0x9000;
    resetWith(config);
    StartState start = prepareStart();
    press(ch(' '));
    whenWaiting([this] {
        EXPECT_NE(text(11).find(" Not enough memory ."), std::string::npos) << screen();
        // The first blank closed the splash panel; this one answers the wait at the message.
        press(ch(' '));
    });
    EXPECT_EQ(run(), 0);
    expectPutBack(start);
}

} // namespace
} // namespace shelltest
