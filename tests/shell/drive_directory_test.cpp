// The drive and directory current at start-up are current again when the program has ended.
#include "shell_fixture.h"

#include "platform/dos/dos.h"
#include "platform/dos/host.h"
#include "shell/startup.h"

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

TEST_F(ShellTest, ADeepStartDirectoryIsKeptWhole) {
    DriveTrees trees;
    // Seven levels of eight letters: 62 characters, as deep as DOS goes.
    std::filesystem::path deep = trees.base / "c";
    std::string dosPath;
    for (char level = 'A'; level < 'H'; ++level) {
        std::string name(8, level);
        deep /= name;
        dosPath += (dosPath.empty() ? "" : "\\") + name;
    }
    std::filesystem::create_directories(deep);
    dos::FileSystemConfig files;
    files.rootDirectory = (trees.base / "c").string();
    files.startDirectory = deep.string();
    dos::configureFileSystem(files);
    StartState start = prepareStart();
    ASSERT_EQ(start.path, "C:\\" + dosPath);
    press(ch(' '));
    whenWaiting([this] {
        ASSERT_EQ(dos::changeDirectory("\\"), 0);
        press({ESC, ch('y')});
    });
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(std::string(startPath), start.path);
    expectPutBack(start);
}

} // namespace
} // namespace shelltest
