// The drive and directory picker over a temporary directory tree.
#include "disk/picker.h"

#include "disk/load.h"
#include "disk_fixture.h"
#include "ui/keys.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using test::ch;
using test::DOWN;
using test::ENTER;
using test::ESC;
using test::LEFT;
using test::RIGHT;
using test::UP;

// The listing window: screen columns of the four entry columns, the screen row of window row 1.
constexpr int COLUMN[4] = {12, 26, 40, 54};
constexpr int FIRST_ROW = 9;
// Rows 9 to 18 show ten rows of four entries, 40 at a time, while a page holds up to 80 entries in
// 20 rows, so the window has to scroll inside one page.
constexpr int LAST_ROW = 18;

// The tests queue keys with press() and checks with whenWaiting() before they call selectDrive(),
// which then plays the whole dialog in one call. A callback that presses no key would leave the
// dialog without input, so each one ends by sending the key that leads to the next wait.
class PickerTest : public disktest::DiskTest {
  protected:
    // In a subdirectory the listing also has "." and "..", so its count is files + 2. The
    // two-digit numbers keep the names distinct and equally long up to 100 files.
    void fillDirectory(const std::string& dir, int files) {
        makeDirectory(dir);
        for (int i = 0; i < files; ++i) {
            char name[24];
            std::snprintf(name, sizeof name, "/F%02d.TAP", i);
            writeHostFile(dir + name, {});
        }
    }
    // The entry shown in a column of a screen row, and whether it is highlighted.
    std::string shown(int row, int column) {
        // Both end columns are included, which gives 13 cells: one marker character, a backslash
        // for a directory or a blank for a file, and up to 12 characters of an 8.3 name.
        return bytes(row, COLUMN[column], COLUMN[column] + 12);
    }
    // Looks at the entry's first cell only. An entry without the highlight has attribute 31 there.
    bool highlighted(int row, int column) { return attrAt(COLUMN[column], row) == 112; }
    static std::string padded(const std::string& entry) {
        // Fills the entry up to the 13 cells that shown() returns. The entry must not be longer
        // than 13 characters, because the unsigned subtraction would wrap to a huge count.
        return entry + std::string(13 - entry.size(), ' ');
    }
    // Copies the entries of the current page only, pickerCount of them, so the result does not
    // change when the picker loads another page or directory.
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        for (uint16_t i = 0; i < pickerCount; ++i) {
            out.emplace_back(pickerEntries[i]);
        }
        return out;
    }
};

TEST_F(PickerTest, DriveLetters) {
    // mkdtemp() replaces the six X characters in place, so from the next line on d holds the real
    // path.
    std::string d = (std::filesystem::temp_directory_path() / "korvin-d-XXXXXX").string();
    ASSERT_NE(mkdtemp(d.data()), nullptr);
    std::filesystem::create_directories(d + "/TAPES");
    configureDrives("", {{'D', d}});
    // A failed ASSERT returns from the test at once; the destructor still removes the tree of
    // drive D then.
    struct Cleanup {
        std::string path;
        ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{d};
    // Selecting the drive that is already current changes nothing and yields the number of drives.
    const int drives = dos::selectDisk(dos::getCurrentDrive());
    ASSERT_GE(drives, 5);
    // The upper bound keeps the computed keys inside the alphabet: with 24 drives, 'a' + drives +
    // 1 is 'z'. With 5 drives the last one is E, and the two refused letters are 'F' and 'g'.
    ASSERT_LT(drives, 25);
    writeHostFile("C.TAP", {});

    // The drive is the one whose listing opens after the keys. A second key is given only where
    // the first leaves the prompt open.
    struct Case {
        std::vector<test::Key> keys;
        char drive;
    } cases[] = {
        {{ch('d')}, 'D'},
        {{ch('D')}, 'D'},
        {{ENTER}, 'C'},
        {{ch('1')}, 'C'},
        {{ch(' ')}, 'C'},
        {{UP}, 'C'},
        {{ch(char('A' + drives))}, 'C'},              // the letter after the last drive
        {{ch(char('a' + drives + 1)), ch('d')}, 'D'}, // a later letter is refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, char(c.keys[0].character)));
        // The case before may have left D current. The prompt offers the current drive, so each
        // case has to start from C.
        ASSERT_EQ(dos::selectDisk(2), drives);
        whenWaiting([&] {
            EXPECT_TRUE(cellsAre(28, 12, "Select driver : ", 31));
            EXPECT_TRUE(cellsAre(26, 14, "Enter NEW drive letter below.", 31));
            EXPECT_TRUE(cellsAre(26, 15, "Press  \x11\xC4\xD9   for no chage.", 31));
            EXPECT_TRUE(cellsAre(26, 16, "Press  Esc   to return.", 31));
            EXPECT_TRUE(cellsAre(44, 12, "C", 122));
            press(c.keys[0]);
        });
        // The refused letter stays visible in the field, in the case it was typed, while the
        // prompt waits for another one.
        if (c.keys.size() > 1) {
            whenWaiting([&] {
                EXPECT_TRUE(cellsAre(44, 12, std::string(1, char(c.keys[0].character)), 122));
                press(c.keys[1]);
            });
        }
        whenWaiting([&] {
            EXPECT_TRUE(cellsAre(12, 8, std::string("Pathe : ") + c.drive + ":\\", 26));
            EXPECT_EQ(shown(FIRST_ROW, 0), padded(c.drive == 'D' ? "\\TAPES" : " C.TAP"));
            press(ESC);
        });
        // Esc in the listing makes the result 0, since no file was chosen, but it does not undo
        // the change of drive.
        EXPECT_EQ(selectDrive(), 0);
        EXPECT_EQ(dos::getCurrentDrive(), c.drive - 'A') << "the drive stays chosen";
    }

    // Esc at the letter: nothing listed.
    press(ESC);
    EXPECT_EQ(selectDrive(), 0);
}

// A drive's root has no "." or ".." entries, so an empty one gives no entries at all and the
// message appears in place of the listing. One Esc closes the message and ends selectDrive() too;
// lastKey still holds that key.
TEST_F(PickerTest, EmptyDriveIsNoSuchFile) {
    std::string e = root + "/e-drive";
    std::filesystem::create_directories(e);
    configureDrives("", {{'E', e}});
    press(ch('e'));
    whenWaiting([&] {
        EXPECT_TRUE(cellsAre(34, 11, " No such file or directory .", 31));
        press(ESC);
    });
    EXPECT_EQ(selectDrive(), 0);
    EXPECT_EQ(lastKey, 27);
}

// A disk fault while the directory is first listed, retried with success: the hardware-error
// dialog leaves its own blinking red frame colour behind, and the listing still opens in the
// operation panels' light grey on blue.
TEST_F(PickerTest, ListingAfterARetriedDiskFaultHasTheOperationPanelFrame) {
    writeHostFile("GAME.TAP", {});
    // Only the first find fails, so the search repeated after "r" goes through.
    watchOperation("find", 1, EIO);
    press(ENTER);
    whenWaiting([&] {
        EXPECT_TRUE(cellsAre(35, 13, "(R)", 74)) << "the hardware-error dialog";
        press(ch('r'));
    });
    whenWaiting([&] {
        // These are the left ends of the double-line frame in code page 437, at rows 7 and 19.
        // They enclose the path line in row 8 and the ten listing rows.
        EXPECT_TRUE(cellsAre(10, 7, "\xC9\xCD", 23));
        EXPECT_TRUE(cellsAre(10, 19, "\xC8\xCD", 23));
        EXPECT_EQ(attrAt(COLUMN[0], FIRST_ROW), 112);
        press(ESC);
    });
    EXPECT_EQ(selectDrive(), 0);
}

TEST_F(PickerTest, DirectoriesFirstThenFilesAndStepsIntoThem) {
    makeDirectory("GAMES/ARCADE");
    writeHostFile("GAMES/MANIC.TAP", {});
    writeHostFile("GAMES/.hidden", {});
    writeHostFile("README", {});
    press(ENTER);
    whenWaiting([&] {
        // The root shows neither "." nor "..", so the directory is entry 0 and the file entry 1.
        EXPECT_EQ(listing(), (std::vector<std::string>{"\\GAMES", " README"}));
        EXPECT_TRUE(highlighted(FIRST_ROW, 0));
        EXPECT_FALSE(highlighted(FIRST_ROW, 1));
        EXPECT_EQ(attrAt(COLUMN[1], FIRST_ROW), 31);
        press(ENTER);
    });
    whenWaiting([&] {
        EXPECT_TRUE(cellsAre(12, 8, "Pathe : C:\\GAMES", 26));
        std::vector<std::string> entries = listing();
        ASSERT_EQ(entries.size(), 5u);
        EXPECT_EQ(entries[0], "\\.");
        EXPECT_EQ(entries[1], "\\..");
        EXPECT_EQ(entries[2], "\\ARCADE");
        // Only the file marker is compared for the last two entries, so the test does not depend
        // on the short name that the hidden file gets or on which of the two comes first.
        EXPECT_EQ(entries[3][0], ' ') << "the hidden file is listed";
        EXPECT_EQ(entries[4][0], ' ');
        EXPECT_EQ(shown(FIRST_ROW, 1), padded("\\.."));
        // Entries run across the four columns before they go down: index 4 is row 1, column 0.
        EXPECT_EQ(shown(FIRST_ROW + 1, 0), padded(entries[4]));
        press(ENTER); // "." lists the same directory again
    });
    whenWaiting([&] {
        EXPECT_TRUE(cellsAre(12, 8, "Pathe : C:\\GAMES", 26));
        EXPECT_EQ(pickerIndex, 0);
        press({RIGHT, ENTER}); // ".." goes to the parent
    });
    whenWaiting([&] {
        // The blank after the backslash is part of the check: it shows that the longer "GAMES" of
        // the previous path has been erased.
        EXPECT_TRUE(cellsAre(12, 8, "Pathe : C:\\ ", 26));
        press(RIGHT);
        press(ENTER); // a file: chosen
    });
    // The result 1 means that a file was chosen, and pickerIndex still points at its entry for the
    // caller.
    EXPECT_EQ(selectDrive(), 1);
    EXPECT_STREQ(pickerEntries[pickerIndex], " README");
}

TEST_F(PickerTest, EightyOneEntriesMakeTwoPages) {
    fillDirectory("BIG", 79); // with . and ..: 81 entries
    press({DOWN, ENTER});     // the drive prompt; then into BIG from the root's only entry
    whenWaiting([&] {
        ASSERT_EQ(pickerCount, 80);
        // Down adds 4 to the index: 19 times leads from 0 to 76, the first entry of the twentieth
        // row, and two steps right lead to 78. That row is now the bottom row of the window, with
        // entry 72 at the start of the row above.
        for (int i = 0; i < 19; ++i) {
            press(DOWN);
        }
        press({RIGHT, RIGHT});
    });
    whenWaiting([&] {
        EXPECT_EQ(pickerIndex, 78);
        EXPECT_TRUE(highlighted(LAST_ROW, 2));
        EXPECT_EQ(shown(LAST_ROW - 1, 0), padded(pickerEntries[72]));
        press(DOWN);
    });
    // Down from the last row of page 1 loads entry 81 as the only entry of page 2, so the index
    // restarts at 0. The window scrolls by one row, and the new entry stands in the bottom row
    // with blanks beside it.
    whenWaiting([&] {
        EXPECT_EQ(pickerPage, 2);
        EXPECT_EQ(pickerCount, 1);
        EXPECT_EQ(pickerIndex, 0) << "column 0 whatever the column before";
        EXPECT_TRUE(highlighted(LAST_ROW, 0));
        EXPECT_EQ(shown(LAST_ROW, 1), std::string(13, ' '));
        EXPECT_EQ(bytes(LAST_ROW - 1, COLUMN[2], COLUMN[2] + 12), shown(LAST_ROW - 1, 2))
            << "the last row of page 1 moved up";
        press(DOWN); // the last row of the last page: nothing
        press(RIGHT);
    });
    whenWaiting([&] {
        EXPECT_EQ(pickerPage, 2);
        EXPECT_EQ(pickerIndex, 0);
        EXPECT_TRUE(highlighted(LAST_ROW, 0));
        press(UP);
    });
    // Up loads page 1 again and goes to 76, the start of its last row. That row is still visible
    // just above the bottom one, so the highlight moves up without scrolling.
    whenWaiting([&] {
        EXPECT_EQ(pickerPage, 1);
        EXPECT_EQ(pickerCount, 80);
        EXPECT_EQ(pickerIndex, 76);
        EXPECT_TRUE(highlighted(LAST_ROW - 1, 0));
        EXPECT_EQ(shown(LAST_ROW - 1, 3), padded(pickerEntries[79]));
        press(ESC);
    });
    EXPECT_EQ(selectDrive(), 0);
}

// Exactly 80 entries fill one page and leave nothing for a second. Down from the last row, index
// 76, therefore goes back to index 0, and the first row appears again below the last one.
TEST_F(PickerTest, EightyEntriesWrapToTheFirst) {
    fillDirectory("FULL", 78); // 80 entries
    press({ENTER, ENTER});
    whenWaiting([&] {
        for (int i = 0; i < 19; ++i) {
            press(DOWN);
        }
    });
    whenWaiting([&] {
        EXPECT_EQ(pickerIndex, 76);
        press(DOWN);
    });
    whenWaiting([&] {
        EXPECT_EQ(pickerPage, 1);
        EXPECT_EQ(pickerIndex, 0);
        EXPECT_TRUE(highlighted(LAST_ROW, 0));
        EXPECT_EQ(shown(LAST_ROW, 0), padded("\\."));
        EXPECT_EQ(shown(LAST_ROW, 1), padded("\\.."));
        EXPECT_EQ(shown(LAST_ROW - 1, 0), padded(pickerEntries[76]));
        press({UP, UP}); // page 1, first row: nothing
        press(ESC);
    });
    EXPECT_EQ(selectDrive(), 0);
}

TEST_F(PickerTest, PartlyFilledLastRow) {
    fillDirectory("TEN", 8); // 10 entries: the third row holds two
    press({ENTER, ENTER});
    // The rows hold entries 0 to 3, 4 to 7, and 8 and 9. Two steps down reach 8, the first Right
    // reaches 9, and the remaining keys have nowhere to go.
    whenWaiting([&] { press({DOWN, DOWN, RIGHT, RIGHT, RIGHT, DOWN}); });
    whenWaiting([&] {
        EXPECT_EQ(pickerIndex, 9) << "Right stops at the last entry, Down does nothing";
        EXPECT_TRUE(highlighted(FIRST_ROW + 2, 1));
        // The first Left goes to 8 and the second stays there, as Left does not pass the start of
        // a row. Up then gives 4; had the second Left reached 7, it would give 3.
        press({LEFT, LEFT, UP});
    });
    whenWaiting([&] {
        EXPECT_EQ(pickerIndex, 4);
        EXPECT_TRUE(highlighted(FIRST_ROW + 1, 0));
        // The path is 0, then 1, 2, 3, then 7. Below 7 there is no entry 11, so the last Down
        // lands on 8 and not on the nearer 9.
        press({UP, RIGHT, RIGHT, RIGHT, DOWN, DOWN});
    });
    whenWaiting([&] {
        EXPECT_EQ(pickerIndex, 8) << "Down to a shorter row: its first entry";
        EXPECT_TRUE(highlighted(FIRST_ROW + 2, 0));
        press(ESC);
    });
    EXPECT_EQ(selectDrive(), 0);
}

TEST_F(PickerTest, FailingChangeOfDirectoryKeepsTheListing) {
    makeDirectory("GONE");
    makeDirectory("LOCKED");
    press(ENTER);
    whenWaiting([&] {
        ASSERT_EQ(listing(), (std::vector<std::string>{"\\GONE", "\\LOCKED"}));
        // The directory goes away after it was listed, so the picker still offers it and the
        // change into it really fails on the host.
        std::filesystem::remove(host("GONE"));
        press(ENTER);
    });
    whenWaiting([&] {
        EXPECT_TRUE(cellsAre(34, 11, " No such file or directory .", 31));
        press(ESC);
    });
    whenWaiting([&] {
        EXPECT_TRUE(highlighted(FIRST_ROW, 0));
        EXPECT_EQ(shown(FIRST_ROW, 1), padded("\\LOCKED"));
        // LOCKED is an ordinary directory; the refusal comes from the injected fault, so the test
        // gives the same result for any user.
        watchOperation("chdir", 1, EACCES);
        press({RIGHT, ENTER});
    });
    whenWaiting([&] {
        EXPECT_TRUE(cellsAre(34, 11, " Permission denied .", 31));
        press(ESC);
    });
    whenWaiting([&] {
        // After the failure the highlight is still on the entry that was tried, and the path line
        // still names the old directory.
        EXPECT_TRUE(highlighted(FIRST_ROW, 1));
        EXPECT_TRUE(cellsAre(12, 8, "Pathe : C:\\ ", 26));
        press(ESC);
    });
    EXPECT_EQ(selectDrive(), 0);
}

// Runs body in a child process as a user who cannot read what mode 000 keeps from them (nobody,
// when the tests run as root); the test fails when a check in the child failed.
void runUnprivileged(const std::string& tree, const std::function<void()>& body) {
    // The child gets a copy of the fixture with its queued keys and callbacks, and gives up its
    // rights without changing those of the test process.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0) {
            constexpr uid_t NOBODY = 65534;
            // The order matters: the mode and the groups can be changed only while the process is
            // still root, so setuid() comes last. Mode 0755 lets the new user pass into the tree.
            bool dropped = ::chmod(tree.c_str(), 0755) == 0 && ::setgroups(0, nullptr) == 0 &&
                           ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0;
            EXPECT_TRUE(dropped) << "cannot drop privileges";
        }
        // If dropping the rights failed, the body is skipped, because root could read the closed
        // directory and the checks would mean nothing.
        if (!::testing::Test::HasFailure()) {
            body();
        }
        // _Exit() ends the child without destructors, so it neither tears down the fixture that
        // the parent still uses nor goes on to the remaining tests.
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    // Failures recorded in the child stay in its own memory; the exit status is what carries them
    // to the parent.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a check in the child failed";
}

// A directory that can be found but not read (mode 000 for a user who is not its owner): the
// change into it fails as any failing change does, and the picker and the drive stay usable.
TEST_F(PickerTest, DirectoryThatCannotBeListedIsNotEntered) {
    makeDirectory("CLOSED");
    makeDirectory("OPEN");
    writeHostFile("OPEN/IN.TAP", {});
    ASSERT_EQ(::chmod(host("CLOSED").c_str(), 0), 0);
    runUnprivileged(root, [&] {
        press(ENTER);
        whenWaiting([&] {
            ASSERT_EQ(listing(), (std::vector<std::string>{"\\CLOSED", "\\OPEN"}));
            press(ENTER);
        });
        whenWaiting([&] {
            EXPECT_TRUE(cellsAre(34, 11, " Permission denied .", 31));
            press(ESC);
        });
        whenWaiting([&] {
            // CLOSED is still listed after the refusal, since finding it takes rights on its
            // parent only. OPEN can then be entered from the same listing.
            EXPECT_EQ(listing(), (std::vector<std::string>{"\\CLOSED", "\\OPEN"}));
            EXPECT_TRUE(highlighted(FIRST_ROW, 0));
            EXPECT_TRUE(cellsAre(12, 8, "Pathe : C:\\ ", 26));
            press({RIGHT, ENTER});
        });
        whenWaiting([&] {
            EXPECT_EQ(listing(), (std::vector<std::string>{"\\.", "\\..", " IN.TAP"}));
            press(ESC);
        });
        EXPECT_EQ(selectDrive(), 0);
    });
    // Gives the owner access again, so that the directory can be opened when the tree is removed.
    ASSERT_EQ(::chmod(host("CLOSED").c_str(), 0755), 0);
}

// Here the picker is reached through loadFromDisk(), which takes the keys before and after the
// listing.
TEST_F(PickerTest, LongHostNameIsShownAndOpenedByItsAlias) {
    writeHostFile("a long tape name.tap",
                  disktest::blockFile({disktest::headerBlock(0, "LONG", 5, 10, 5)}));
    press({ch('s'), ENTER});
    whenWaiting([&] {
        ASSERT_EQ(pickerCount, 1);
        // Skips the marker character, leaving the bare alias of at most 12 characters: eight, a
        // dot and three.
        std::string alias = pickerEntries[0] + 1;
        EXPECT_NE(alias.find('~'), std::string::npos) << alias;
        EXPECT_LE(alias.size(), 12u);
        EXPECT_EQ(shown(FIRST_ROW, 0), padded(pickerEntries[0]));
        press({ENTER, ch('a')});
    });
    EXPECT_EQ(loadFromDisk(), 1);
    EXPECT_EQ(std::string(currentFileName).rfind("C:\\", 0), 0u);
    // The one header block takes three paragraphs of 16 bytes in the arena, which shows that the
    // alias led to the long-named file.
    EXPECT_EQ(endMarker - arenaStart, 3);
}

TEST_F(PickerTest, LongPathLineKeepsItsEnd) {
    std::string deep = "ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/LAST";
    makeDirectory(deep);
    writeHostFile(deep + "/X.TAP", {});
    // Makes the deep directory current first, so that Enter at the drive prompt lists it directly.
    ASSERT_EQ(
        dos::changeDirectory("ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\LAST"),
        0);
    press(ENTER);
    whenWaiting([&] {
        // The path has 61 characters, but beside "Pathe : " the 58 columns leave room for 50.
        // "C:\" and three dots take 6 of them, and the last 44 characters of the path fill the
        // rest.
        EXPECT_EQ(text(8, 12, 69),
                  "Pathe : C:\\...FGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\LAST");
        // Row 9 has to begin with the first entry, so the long path has not run over into the
        // listing.
        EXPECT_EQ(text(9, 12, 69).substr(0, 13), "\\.           ");
        press(ESC);
    });
    EXPECT_EQ(selectDrive(), 0);
}

} // namespace
