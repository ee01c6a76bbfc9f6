// The drive and directory current at start-up are current again when the program has ended.
#include "shell_fixture.h"

#include "platform/dos.h"
#include "platform/dos_host.h"

#include <filesystem>
#include <string>

namespace shelltest {
namespace {

using test::ch;
using test::ESC;

TEST_F(ShellTest, TheStartDriveAndDirectoryAreCurrentAgainAfterQuittingFromTheMainLoop) {
    DriveTrees trees;
    StartState start = prepareStart();
    ASSERT_EQ(start.path, "C:\\GAMES");
    press(ch(' '));
    whenWaiting([this] {
        // What the picker does: another directory, then another drive.
        ASSERT_EQ(dos::changeDirectory("\\TAPES"), 0);
        dos::selectDisk(3);
        ASSERT_EQ(dos::changeDirectory("WORK"), 0);
        ASSERT_EQ(currentPath(), "D:\\WORK");
        press({ESC, ch('y')});
    });
    EXPECT_EQ(run(), 0);
    expectPutBack(start);
    char other[64];
    dos::getCurrentDirectory(4, other); // drive D: keeps what the picker left
    EXPECT_STREQ(other, "WORK");
}

TEST_F(ShellTest, AStartDirectoryThatHasGoneIsReportedAndTheEndGoesOn) {
    DriveTrees trees;
    StartState start = prepareStart();
    press(ch(' '));
    whenWaiting([this, &trees] {
        ASSERT_EQ(dos::changeDirectory("\\TAPES"), 0);
        std::filesystem::remove(trees.base / "c" / "GAMES");
        press({ESC, ch('y')});
    });
    whenWaiting([this] {
        EXPECT_TRUE(cellsAre(34, 11, " No such file or directory .", 31)) << screen();
        press(ch(' '));
    });
    EXPECT_EQ(run(), 0);
    start.path = "C:\\TAPES"; // DOS keeps the directory that was current last
    expectPutBack(start);
}

} // namespace
} // namespace shelltest
