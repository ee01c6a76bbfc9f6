// Save to disk: the file written, the writes it takes, the overwrite question and the failures.
#include "disk/save.h"

#include "disk/block_file.h"
#include "disk_fixture.h"
#include "platform/pc/console.h"
#include "ui/keys.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace {

using disktest::Bytes;
using test::ch;
using test::ENTER;
using test::ESC;

// Keys and checks are queued first, then saveToDisk() runs the name prompt, the questions and the
// writing in one call. It returns 1 after a complete save and 0 otherwise; the marks tell which
// records are still unsaved.
class SaveTest : public disktest::DiskTest {
  protected:
    // Marked records of these block lengths.
    std::vector<uint16_t> addMarked(std::initializer_list<uint32_t> lengths) {
        // The seed goes up with each block, starting at 1, so that blocks differ in content as
        // well as in length. A test can rebuild the second one as blockOfLength(n, 2). The
        // positions come back in the order of the lengths.
        std::vector<uint16_t> at;
        uint8_t seed = 1;
        for (uint32_t n : lengths) {
            at.push_back(addRecord(disktest::blockOfLength(n, seed++)));
        }
        return at;
    }
    // Walks the records in memory, so a mark left on any of them after a save is noticed.
    int markedRecords() const {
        int n = 0;
        for (uint16_t r : records()) {
            n += recordMark(r) == MARKED;
        }
        return n;
    }
    // Meant for use inside a whenWaiting() callback, while the message is still on the screen. The
    // message bar puts a blank before the text and " ." after it.
    void expectMessage(const std::string& text) {
        EXPECT_TRUE(cellsAre(34, 11, " " + text + " .", 31)) << text;
    }
};

TEST_F(SaveTest, WorkedExampleFile) {
    addRecord(disktest::headerBlock(3, "demo", 8, 32768, 32768));
    addRecord(disktest::dataBlock({1, 2, 3, 4, 5, 6, 7, 8}));
    // The name is typed in lower case, and the host file is then found under upper case.
    type("demo.tap");
    press(ENTER);
    EXPECT_EQ(saveToDisk(), 1);
    Bytes file = readHostFile("DEMO.TAP");
    EXPECT_EQ(file, disktest::blockFile({disktest::headerBlock(3, "demo", 8, 32768, 32768),
                                         disktest::dataBlock({1, 2, 3, 4, 5, 6, 7, 8})}));
    // The header record takes 3 paragraphs and the data record 2, which makes 5 * 16 = 80 bytes.
    EXPECT_EQ(file.size(), 80u);
    EXPECT_EQ(markedRecords(), 0) << "after a save no block is marked";
}

TEST_F(SaveTest, NothingMarkedDoesNothing) {
    addRecord(disktest::blockOfLength(10), UNMARKED);
    std::string before = screen();
    // Without a marked record the save returns before it draws the prompt or waits for a key, so
    // no keys are queued here.
    EXPECT_EQ(saveToDisk(), 0);
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(frontEnd.waits, 0u);
}

TEST_F(SaveTest, RecordsAreWrittenInChunksOf32Paragraphs) {
    // Blocks of 2, 32 and 33 paragraphs.
    addMarked({15, 30 * 16, 31 * 16});
    // With no error given, the watch only counts the writes and lets them through.
    watchOperation("write");
    type("CHUNKS");
    press(ENTER);
    EXPECT_EQ(saveToDisk(), 1);
    // 2 and 32 paragraphs fit in one write each, while 33 need two, one of 32 and one of 1. The
    // count also shows that records are not joined into a common write.
    EXPECT_EQ(operationCount, 1u + 1u + 2u);
    EXPECT_EQ(readHostFile("CHUNKS").size(), size_t(2 + 32 + 33) * 16);
}

// Each record carries at byte 5 the paragraph count of the record before it. In memory those
// neighbours include unmarked records, so the save has to write values that fit the file.
TEST_F(SaveTest, FileChainsOnlyTheSavedRecords) {
    addRecord(disktest::blockOfLength(100), MARKED);   // 8 paragraphs
    addRecord(disktest::blockOfLength(300), UNMARKED); // 20
    addRecord(disktest::blockOfLength(40), MARKED);    // 4
    addRecord(disktest::blockOfLength(5), UNMARKED);   // 2
    addRecord(disktest::blockOfLength(19), UNMARKED);  // 3
    addRecord(disktest::blockOfLength(70), MARKED);    // 6
    type("CHAIN.BLK");
    press(ENTER);
    EXPECT_EQ(saveToDisk(), 1);
    Bytes file = readHostFile("CHAIN.BLK");
    EXPECT_EQ(file,
              disktest::blockFile({disktest::blockOfLength(100, 1), disktest::blockOfLength(40, 1),
                                   disktest::blockOfLength(70, 1)}));
    ASSERT_EQ(file.size(), size_t(8 + 4 + 6) * 16);
    EXPECT_EQ(file[5], 0);
    // The second saved record starts after 8 paragraphs and names those 8, not the 20 of the
    // unmarked record that precedes it in memory. The third starts at paragraph 8 + 4 = 12 and
    // names 4.
    EXPECT_EQ(file[8 * 16 + 5], 8);
    EXPECT_EQ(file[12 * 16 + 5], 4);
    EXPECT_EQ(markedRecords(), 0);
}

TEST_F(SaveTest, OverwriteQuestion) {
    const Bytes old = {'o', 'l', 'd'};
    addMarked({10});
    struct Case {
        test::Key answer;
        bool overwritten;
    } cases[] = {
        {ch('n'), false}, {ch('N'), false}, {ESC, false}, {ch('y'), true}, {ch('Y'), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer.character));
        writeHostFile("OLD.TAP", old);
        // A save answered with yes clears the mark, and without a marked record the next case
        // would never reach the prompt.
        setRecordMark(records()[0], MARKED);
        std::vector<std::string> prompt(26);
        whenWaiting([&] {
            type("old.tap");
            // Rows count from 1, so element 0 stays unused. The typed keys are queued but not yet
            // read here, so the copy shows the field before the name appears in it.
            for (int row = 1; row <= 25; ++row) {
                prompt[size_t(row)] = text(row);
            }
            press(ENTER);
        });
        whenWaiting([&, c] {
            EXPECT_TRUE(cellsAre(26, 5, "\xC9\xCD", 199));
            EXPECT_TRUE(cellsAre(34, 7, "File :old.tap       ", 79));
            EXPECT_TRUE(cellsAre(34, 11, " Already exists.", 79));
            EXPECT_TRUE(cellsAre(34, 13, "Overwrite file ? ", 79));
            EXPECT_TRUE(cellsAre(51, 13, "(Y)", 202));
            EXPECT_TRUE(cellsAre(54, 13, "es/", 207));
            EXPECT_TRUE(cellsAre(57, 13, "(N)", 202));
            EXPECT_TRUE(cellsAre(60, 13, "o .", 207));
            press(ch('x')); // ignored
            press(c.answer);
        });
        // Only a refusal returns to the editor and waits once more; there Esc ends the save. After
        // a yes saveToDisk() finishes by itself, and a third callback would be left over.
        if (!c.overwritten) {
            whenWaiting([&] {
                // Back in the editor, the name kept, the dialog gone.
                EXPECT_TRUE(cellsAre(22, 15, "old.tap ", 127));
                for (int row = 1; row <= 25; ++row) {
                    if (row != 15) { // the field, now with the name in it
                        EXPECT_EQ(text(row), prompt[size_t(row)]) << "row " << row;
                    }
                }
                press(ESC);
            });
        }
        EXPECT_EQ(saveToDisk(), c.overwritten ? 1 : 0);
        EXPECT_EQ(readHostFile("OLD.TAP") == old, !c.overwritten);
        // A refused overwrite keeps the mark, so the block still counts as unsaved.
        EXPECT_EQ(recordMark(records()[0]), c.overwritten ? UNMARKED : MARKED);
    }
}

TEST_F(SaveTest, ReadOnlyFileIsRefusedAfterYes) {
    addMarked({10});
    writeHostFile("RO.TAP", {1, 2, 3});
    std::filesystem::permissions(host("RO.TAP"), std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::group_read);
    // The file exists, so the question comes first and the create fails only after the yes. The
    // injected error is needed because root may write to a read-only file.
    watchOperation("create", 1, EACCES); // also when the tests run with every permission
    std::vector<std::string> prompt(26);
    whenWaiting([&] {
        type("RO.TAP");
        for (int row = 1; row <= 25; ++row) {
            prompt[size_t(row)] = text(row);
        }
        press(ENTER);
    });
    whenWaiting([&] { press(ch('Y')); });
    whenWaiting([&] {
        expectMessage("Permission denied");
        press(ch(' '));
    });
    whenWaiting([&] {
        // The screen is the name prompt again, as it was before Enter.
        for (int row = 1; row <= 25; ++row) {
            if (row != 15) {
                EXPECT_EQ(text(row), prompt[size_t(row)]) << "row " << row;
            }
        }
        EXPECT_TRUE(cellsAre(22, 15, "RO.TAP ", 127));
        // This cell lies in the message bar's row, and comparing the text alone would not show a
        // colour left behind.
        EXPECT_EQ(attrAt(40, 11), 23) << "no trace of the message bar";
        press(ESC);
    });
    EXPECT_EQ(saveToDisk(), 0);
    EXPECT_EQ(readHostFile("RO.TAP"), (Bytes{1, 2, 3}));
    EXPECT_EQ(recordMark(records()[0]), MARKED);
}

// A name in a mapped drive that is a link out of it: the save asks as for any file that is
// there, and a yes is refused; nothing outside the drive is replaced or made.
TEST_F(SaveTest, LinkOutOfAMappedDriveIsAskedAboutAndRefused) {
    addMarked({10});
    makeDirectory("drive");
    writeHostFile("VICTIM.BLK", {'v'});
    // One link leads to a file that exists, the other to a name that does not. The second would be
    // created outside the drive if the save followed it.
    ASSERT_EQ(::symlink(host("VICTIM.BLK").c_str(), host("drive/LINK.BLK").c_str()), 0);
    ASSERT_EQ(::symlink(host("NEW.BLK").c_str(), host("drive/DANGLE.BLK").c_str()), 0);
    configureDrives("", {{'D', host("drive")}});
    // DANGLE.BLK has to count as existing although its target is missing: the link itself is the
    // entry of that name.
    for (const char* name : {"D:\\LINK.BLK", "D:\\DANGLE.BLK"}) {
        SCOPED_TRACE(name);
        whenWaiting([&] {
            type(name);
            press(ENTER);
        });
        whenWaiting([&] {
            EXPECT_TRUE(cellsAre(34, 11, " Already exists.", 79));
            press(ch('y'));
        });
        whenWaiting([&] {
            expectMessage("Permission denied");
            press(ch(' '));
        });
        whenWaiting([&] { press(ESC); }); // back in the editor
        EXPECT_EQ(saveToDisk(), 0);
    }
    // The contents of the first target and the absence of the second show that neither link was
    // followed for writing.
    EXPECT_EQ(readHostFile("VICTIM.BLK"), (Bytes{'v'}));
    EXPECT_FALSE(hostFileExists("NEW.BLK"));
    EXPECT_EQ(recordMark(records()[0]), MARKED);
}

TEST_F(SaveTest, CreateFailuresReturnToTheEditor) {
    std::vector<uint16_t> at = addMarked({10});
    makeDirectory("GAMES");
    makeDirectory("LOCKED");
    std::filesystem::permissions(host("LOCKED"), std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_exec);
    struct Case {
        const char* name;
        int hostError;
        std::string message;
    } cases[] = {
        {"NODIR\\X.TAP", 0, "No such file or directory"},
        {"GAMES", 0, ""}, // a directory of that name: whatever DOS says, the save goes on
        {"MANY.TAP", EMFILE, "Too many open files"},
        {"LOCKED\\X.TAP", EACCES, "Permission denied"}, // a directory the user cannot write
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault of one case must not reach the next, so a case without an error removes the
        // hook. NODIR then fails by itself, as that directory was not made.
        if (c.hostError) {
            watchOperation("create", 1, c.hostError);
        } else {
            dos::setFaultHook(nullptr);
        }
        type(c.name);
        press(ENTER);
        whenWaiting([&] {
            EXPECT_TRUE(cellsAre(26, 5, "\xC9\xCD", 199)) << "the message box";
            if (!c.message.empty()) {
                expectMessage(c.message);
            }
            press(ESC);
        });
        whenWaiting([&] {
            // The field begins at column 22 and the last column is included, so a name of 8
            // characters is read from columns 22 to 29.
            EXPECT_EQ(text(15, 22, 22 + int(std::string(c.name).size()) - 1), c.name);
            press(ESC);
        });
        EXPECT_EQ(saveToDisk(), 0);
        // A failed create leaves the records where they were, with mark and contents unchanged, so
        // the user can try another name.
        EXPECT_EQ(records(), at);
        EXPECT_EQ(recordMark(at[0]), MARKED);
        EXPECT_EQ(blockOf(at[0]), disktest::blockOfLength(10));
    }
}

TEST_F(SaveTest, FullDiskFailsTheSave) {
    std::vector<uint16_t> at = addMarked({100, 600, 40});
    const int handles = freeHandles();
    // The 100-byte block takes 8 paragraphs and one write. The 600-byte block takes 39, written as
    // 32 and 7, so the third write is its second part.
    watchOperation("write", 3, ENOSPC); // the second record's second chunk
    type("FULL.BLK");
    press(ENTER);
    whenWaiting([&] {
        expectMessage("Disk full");
        press(ENTER);
    });
    EXPECT_EQ(saveToDisk(), 0);
    // Marks are cleared record by record as each one is completely written, not at the end of the
    // save. A second attempt would therefore write only the two records that are still marked.
    EXPECT_EQ(recordMark(at[0]), UNMARKED) << "written whole before the failure";
    EXPECT_EQ(recordMark(at[1]), MARKED);
    EXPECT_EQ(recordMark(at[2]), MARKED);
    EXPECT_EQ(records(), at);
    EXPECT_EQ(freeHandles(), handles) << "the file is closed";
    Bytes file = readHostFile("FULL.BLK");
    // The file is left on the disk with what was written. Part of the second record may follow the
    // first, so only the leading 8 paragraphs are compared; the size check keeps the copy below
    // inside the buffer.
    ASSERT_GE(file.size(), 8u * 16);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8 * 16),
              disktest::recordBytes(disktest::blockOfLength(100, 1), 0));
}

TEST_F(SaveTest, NameFillingTheWholeFieldIsTakenAtTheNextKey) {
    addMarked({10});
    makeDirectory("ABCDEFGH/ABCDEFGH/ABCDEFGH");
    const std::string name = "ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDE.TAP";
    // The name has to fill the field exactly: three directories with their backslashes give 27
    // characters and "ABCDE.TAP" gives 9. No Enter is queued, because a full field ends at
    // whatever key comes next.
    ASSERT_EQ(name.size(), 36u);
    type(name);
    press(ch('z')); // ends editing and is not applied
    EXPECT_EQ(saveToDisk(), 1);
    EXPECT_TRUE(hostFileExists("ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDE.TAP"));
}

TEST_F(SaveTest, WriteProtectedDiskAsksThenFails) {
    std::vector<uint16_t> at = addMarked({10, 20});
    // A read-only file system is reported as a write-protected disk, so a dialog with a choice
    // comes up before the usual failure message.
    watchOperation("create", 1, EROFS);
    type("WP.TAP");
    press(ENTER);
    whenWaiting([&] {
        EXPECT_TRUE(cellsAre(34, 7, "Disk write - protected.", 79));
        press(ch('a'));
    });
    // Aborting leads to a second message that waits for its own key before the editor returns, so
    // the test needs three callbacks after Enter.
    whenWaiting([&] {
        EXPECT_TRUE(cellsAre(34, 8, "  Displaying messages :", 79));
        press(ch(' '));
    });
    whenWaiting([&] { press(ESC); }); // back in the editor
    EXPECT_EQ(saveToDisk(), 0);
    EXPECT_FALSE(hostFileExists("WP.TAP"));
    EXPECT_EQ(records(), at);
    EXPECT_EQ(recordMark(at[0]), MARKED);
    // addMarked() gave the second block seed 2, so this compares its contents as well as its
    // length.
    EXPECT_EQ(blockOf(at[1]), disktest::blockOfLength(20, 2));
}

} // namespace
