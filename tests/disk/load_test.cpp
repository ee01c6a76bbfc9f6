// Load from disk: finding the file, checking it, the block chooser and the loading walk.
#include "disk/load.h"

#include "disk/block_file.h"
#include "disk_fixture.h"
#include "ui/keys.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using disktest::Bytes;
using test::ch;
using test::DOWN;
using test::ENTER;
using test::ESC;
using test::F;
using test::PGUP;
using test::UP;

// Screen rows of the chooser's list window, and the name column of its rows.
constexpr int FIRST_LIST_ROW = 10;
constexpr int LAST_LIST_ROW = 18;
constexpr int NAME_COLUMN = 19;

std::string recordName(int i) {
    char name[24];
    std::snprintf(name, sizeof name, "REC%02d     ", i);
    return name;
}

class LoadTest : public disktest::DiskTest {
  protected:
    // A block file of n header blocks named REC00, REC01, ... (3 paragraphs each).
    void writeHeaders(const std::string& name, int n) {
        std::vector<Bytes> blocks;
        for (int i = 0; i < n; ++i) {
            blocks.push_back(
                disktest::headerBlock(3, recordName(i).substr(0, 5), uint16_t(i), 0, 0));
        }
        writeHostFile(name, disktest::blockFile(blocks));
    }
    void startTypedLoad(const std::string& name) {
        press(ch('I'));
        type(name);
        press(ENTER);
    }
    void expectMessage(const std::string& text) {
        EXPECT_TRUE(cellsAre(34, 11, " " + text + " .", 31)) << text;
    }
    // Appended records: their names and ordinals.
    std::vector<std::pair<std::string, uint16_t>> loaded(size_t from = 0) const {
        std::vector<std::pair<std::string, uint16_t>> out;
        std::vector<uint16_t> all = records();
        for (size_t i = from; i < all.size(); ++i) {
            Bytes b = blockOf(all[i]);
            EXPECT_EQ(recordMark(all[i]), MARKED) << "loaded records arrive marked";
            out.emplace_back(b.size() == 19 ? std::string(b.begin() + 2, b.begin() + 12) : "?",
                             recordOrdinal(all[i]));
        }
        return out;
    }
    // What the main loop does after the command.
    int finish(int result) {
        setRecordMark(endMarker, MARKED);
        setRecordParagraphs(endMarker, 0);
        setRecordTailBytes(endMarker, 0);
        relinkCatalogue();
        return result;
    }
    // The chooser row on a screen row: the name it shows and its attribute.
    std::string rowName(int row) { return bytes(row, NAME_COLUMN, NAME_COLUMN + 9); }
};

TEST_F(LoadTest, NotABlockFileIsInvalidData) {
    const int handles = freeHandles();
    for (const Bytes& file : {Bytes{}, Bytes{0xFF}, Bytes{'P', 'R', 'I', 'N', 'T', ' ', '1'},
                              Bytes{0xFF, 0x01, 0x00, 0x00}, Bytes{0xFF, 0x02, 0x00, 0xFF, 0xFF}}) {
        writeHostFile("BAD.TAP", file);
        startTypedLoad("bad.tap");
        whenWaiting([&] {
            expectMessage("Invalid data");
            press(ch(' '));
        });
        EXPECT_EQ(finish(loadFromDisk()), 0);
        EXPECT_TRUE(records().empty());
    }
    EXPECT_EQ(freeHandles(), handles) << "the file is closed";
}

TEST_F(LoadTest, DirectoryFoundByTheSearchFailsAtTheOpen) {
    makeDirectory("GAMES.TAP");
    startTypedLoad("games.tap");
    whenWaiting([&] {
        expectMessage("Permission denied");
        press(ch(' '));
    });
    EXPECT_EQ(finish(loadFromDisk()), 0);
}

TEST_F(LoadTest, NameIsSearchedInItsDirectoryThenAlongPath) {
    makeDirectory("BIN");
    makeDirectory("TAPES");
    configureDrives("/nowhere:" + host("TAPES") + ":" + host("BIN"));
    writeHeaders("BIN/DEMO.TAP", 1);
    writeHeaders("DEMO.TAP", 2);
    char found[80] = {};
    ASSERT_EQ(searchPath("  demo.tap   ", found), 1);
    EXPECT_STREQ(found, "C:\\DEMO.TAP");
    std::filesystem::remove(host("DEMO.TAP"));
    ASSERT_EQ(searchPath("demo.tap", found), 1);
    EXPECT_STREQ(found, "C:\\BIN\\DEMO.TAP");
    ASSERT_EQ(searchPath("tapes\\..\\bin\\.\\demo.tap", found), 1);
    EXPECT_STREQ(found, "C:\\BIN\\DEMO.TAP");
    for (const char* none : {"", "    ", "BIN\\", "*.TAP", "DEMO.T?P", "NOSUCH.TAP"}) {
        EXPECT_EQ(searchPath(none, found), 0) << none;
    }

    // Loaded by the name, with the full name shown in the field.
    startTypedLoad("demo.tap");
    whenWaiting([&] {
        EXPECT_TRUE(cellsAre(28, 12, "(A)", 26));
        press(ch('a'));
    });
    EXPECT_EQ(finish(loadFromDisk()), 1);
    EXPECT_STREQ(currentFileName, "C:\\BIN\\DEMO.TAP");
    EXPECT_EQ(loaded().size(), 1u);
}

TEST_F(LoadTest, TypedNameNotFound) {
    writeHeaders("DEMO.TAP", 1);
    startTypedLoad("NODIR\\DEMO.TAP");
    whenWaiting([&] {
        expectMessage("No such file or directory");
        press(ch(' '));
    });
    whenWaiting([&] {
        // Editing resumes with the text kept, the cursor after it.
        EXPECT_EQ(text(15, 22, 35), "NODIR\\DEMO.TAP");
        for (int i = 0; i < 14; ++i) {
            press(test::BACKSPACE);
        }
        type("DEMO.TAP");
        press(ENTER);
    });
    whenWaiting([&] { press(ESC); }); // at the second choice
    EXPECT_EQ(finish(loadFromDisk()), 0);
    EXPECT_STREQ(currentFileName, "C:\\DEMO.TAP");

    // A full field that names nothing ends the command without a message.
    startTypedLoad(std::string(36, 'X'));
    press(ch('q'));
    EXPECT_EQ(finish(loadFromDisk()), 0);
}

TEST_F(LoadTest, AllLoadsEveryRecordMarkedWithItsOrdinal) {
    addRecord(disktest::blockOfLength(30), UNMARKED);
    addRecord(disktest::blockOfLength(50), MARKED);
    writeHeaders("SIX.TAP", 6);
    const int handles = freeHandles();
    startTypedLoad("SIX.TAP");
    press(ch('A'));
    EXPECT_EQ(finish(loadFromDisk()), 1);
    auto got = loaded(2);
    ASSERT_EQ(got.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(got[size_t(i)].first, recordName(i));
        EXPECT_EQ(got[size_t(i)].second, i);
    }
    EXPECT_EQ(recordMark(records()[0]), UNMARKED) << "the records there before are untouched";
    EXPECT_EQ(blockOf(records()[1]), disktest::blockOfLength(50));
    EXPECT_EQ(freeHandles(), handles);
}

TEST_F(LoadTest, ChooserWithFewRecords) {
    writeHeaders("FIVE.TAP", 5);
    startTypedLoad("FIVE.TAP");
    press(ch('S'));
    whenWaiting([&] {
        EXPECT_TRUE(cellsAre(6, 8, "C:\\FIVE.TAP", 26));
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(rowName(FIRST_LIST_ROW + i), recordName(i));
            EXPECT_EQ(attrAt(7, FIRST_LIST_ROW + i), i == 4 ? 112 : 31) << "cursor on the last";
        }
        EXPECT_EQ(rowName(FIRST_LIST_ROW + 5), std::string(10, ' '));
        press(ENTER); // the last record: chosen, the cursor stays
    });
    whenWaiting([&] {
        EXPECT_EQ(attrAt(7, FIRST_LIST_ROW + 4), 126) << "chosen, under the cursor";
        EXPECT_EQ(rowName(FIRST_LIST_ROW + 4), recordName(4));
        EXPECT_EQ(attrAt(7, FIRST_LIST_ROW + 3), 31);
        press({UP, UP, UP, UP, UP}); // to the first record and once more against the top
    });
    whenWaiting([&] {
        EXPECT_EQ(attrAt(7, FIRST_LIST_ROW), 112);
        EXPECT_EQ(rowName(FIRST_LIST_ROW), recordName(0));
        EXPECT_EQ(rowName(FIRST_LIST_ROW + 1), recordName(1));
        EXPECT_EQ(attrAt(7, FIRST_LIST_ROW + 4), 30) << "chosen, not under the cursor";
        press(ENTER); // the first: chosen, then the cursor moves down
    });
    whenWaiting([&] {
        EXPECT_EQ(attrAt(7, FIRST_LIST_ROW), 30);
        EXPECT_EQ(attrAt(7, FIRST_LIST_ROW + 1), 112);
        press(F(1));
    });
    EXPECT_EQ(finish(loadFromDisk()), 1);
    auto got = loaded();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::make_pair(recordName(0), uint16_t(0)));
    EXPECT_EQ(got[1], std::make_pair(recordName(4), uint16_t(4)));
}

TEST_F(LoadTest, ChooserScrollsThroughManyRecords) {
    writeHeaders("MANY.TAP", 12);
    startTypedLoad("MANY.TAP");
    press(ch('s'));
    whenWaiting([&] {
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(rowName(FIRST_LIST_ROW + i), recordName(i));
        }
        EXPECT_EQ(attrAt(7, LAST_LIST_ROW), 112) << "the cursor rests on the ninth";
        press({DOWN, DOWN});
    });
    whenWaiting([&] {
        EXPECT_EQ(rowName(FIRST_LIST_ROW), recordName(2));
        EXPECT_EQ(rowName(LAST_LIST_ROW), recordName(10));
        EXPECT_EQ(attrAt(7, LAST_LIST_ROW), 112);
        EXPECT_EQ(attrAt(7, LAST_LIST_ROW - 1), 31);
        press(PGUP); // from 10 to 2: the top row
    });
    whenWaiting([&] {
        EXPECT_EQ(rowName(FIRST_LIST_ROW), recordName(2));
        EXPECT_EQ(attrAt(7, FIRST_LIST_ROW), 112);
        press(PGUP); // only two above: stops on the first
    });
    whenWaiting([&] {
        EXPECT_EQ(rowName(FIRST_LIST_ROW), recordName(0));
        EXPECT_EQ(rowName(FIRST_LIST_ROW + 1), recordName(1));
        EXPECT_EQ(rowName(FIRST_LIST_ROW + 2), recordName(2));
        EXPECT_EQ(rowName(LAST_LIST_ROW), recordName(8));
        EXPECT_EQ(attrAt(7, FIRST_LIST_ROW), 112);
        EXPECT_EQ(attrAt(7, FIRST_LIST_ROW + 2), 31);
        press({test::PGDN, test::PGDN, DOWN}); // to the last record, and once more
    });
    whenWaiting([&] {
        EXPECT_EQ(rowName(LAST_LIST_ROW), recordName(11));
        EXPECT_EQ(attrAt(7, LAST_LIST_ROW), 112);
        press(ENTER); // the last record: chosen, the cursor stays on it
    });
    whenWaiting([&] {
        EXPECT_EQ(rowName(LAST_LIST_ROW), recordName(11));
        EXPECT_EQ(attrAt(7, LAST_LIST_ROW), 126);
        EXPECT_EQ(rowName(LAST_LIST_ROW - 1), recordName(10));
        press(F(1));
    });
    EXPECT_EQ(finish(loadFromDisk()), 1);
    auto got = loaded();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(recordName(11), uint16_t(11)));
}

TEST_F(LoadTest, PlusAndMinusChooseEverythingOrNothing) {
    writeHeaders("TEN.TAP", 10);
    for (bool plus : {true, false}) {
        SCOPED_TRACE(plus);
        size_t before = records().size();
        startTypedLoad("TEN.TAP");
        press(ch('S'));
        press(ENTER); // the ninth chosen first
        press(ch(plus ? '+' : '-'));
        whenWaiting([&] {
            EXPECT_EQ(rowName(FIRST_LIST_ROW), recordName(0)) << "drawn anew from the start";
            EXPECT_EQ(attrAt(7, FIRST_LIST_ROW), plus ? 30 : 31);
            EXPECT_EQ(attrAt(7, LAST_LIST_ROW), plus ? 126 : 112);
            press(F(1));
        });
        EXPECT_EQ(finish(loadFromDisk()), 1);
        EXPECT_EQ(records().size() - before, plus ? 10u : 0u);
    }
}

TEST_F(LoadTest, EscInTheChooserGoesBackToTheDrivePrompt) {
    writeHeaders("ONE.TAP", 1);
    const int handles = freeHandles();
    startTypedLoad("ONE.TAP");
    press(ch('S'));
    press(ESC);
    whenWaiting([&] {
        EXPECT_TRUE(cellsAre(28, 12, "Select driver : ", 31));
        EXPECT_TRUE(cellsAre(44, 12, "C", 122));
        press(ESC);
    });
    EXPECT_EQ(finish(loadFromDisk()), 0);
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(freeHandles(), handles);
}

TEST_F(LoadTest, ChosenRecordThatReachesTheArenaLimit) {
    useArenaOf(50);
    uint16_t size = uint16_t(arenaLimit - arenaStart);
    // Records of 20 paragraphs: the third would leave no paragraph for the end marker.
    std::vector<Bytes> blocks(4, disktest::blockOfLength(18 * 16));
    writeHostFile("BIG.TAP", disktest::blockFile(blocks));
    ASSERT_LE(size, 60);
    ASSERT_GT(size, 40);
    startTypedLoad("BIG.TAP");
    press(ch('A'));
    whenWaiting([&] {
        expectMessage("Not enough memory");
        press(ch(' '));
    });
    EXPECT_EQ(finish(loadFromDisk()), 1);
    ASSERT_EQ(records().size(), 2u);
    EXPECT_EQ(recordOrdinal(records()[1]), 1);
    EXPECT_EQ(recordMark(records()[1]), MARKED);
    EXPECT_LT(endMarker, arenaLimit);
}

TEST_F(LoadTest, FileEndingInsideARecordKeepsTheRecordsBefore) {
    Bytes file = disktest::blockFile(
        {disktest::blockOfLength(100), disktest::blockOfLength(900), disktest::blockOfLength(10)});
    for (size_t cut : {size_t(8 * 16 + 600), size_t(8 * 16 + 20), size_t(8 * 16 + 3)}) {
        SCOPED_TRACE(cut);
        size_t before = records().size();
        writeHostFile("CUT.TAP", Bytes(file.begin(), file.begin() + long(cut)));
        startTypedLoad("CUT.TAP");
        press(ch('A'));
        whenWaiting([&] {
            expectMessage("Invalid data");
            press(ch(' '));
        });
        EXPECT_EQ(finish(loadFromDisk()), 1);
        ASSERT_EQ(records().size() - before, 1u) << "the cut record is not appended";
        EXPECT_EQ(blockOf(records().back()), disktest::blockOfLength(100));
    }
}

TEST_F(LoadTest, Faults) {
    writeHostFile("ONE.TAP", disktest::blockFile({disktest::blockOfLength(1000)}));
    const int handles = freeHandles();

    // Too many open files.
    watchOperation("open", 1, EMFILE);
    startTypedLoad("ONE.TAP");
    whenWaiting([&] {
        expectMessage("Too many open files");
        press(ch(' '));
    });
    EXPECT_EQ(finish(loadFromDisk()), 0);

    // A read of the record's rest fails on the disk: the hardware-error dialog, then the box.
    watchOperation("read", 3, EIO);
    startTypedLoad("ONE.TAP");
    press(ch('A'));
    whenWaiting([&] {
        EXPECT_TRUE(cellsAre(34, 7, "    Read fault.", 79));
        press(ch('a'));
    });
    whenWaiting([&] {
        EXPECT_TRUE(cellsAre(34, 8, "  Displaying messages :", 79));
        press(ch(' '));
    });
    EXPECT_EQ(finish(loadFromDisk()), 1);
    EXPECT_TRUE(records().empty());

    // The file deleted while the chooser browses it: what is open stays readable.
    dos::setFaultHook(nullptr);
    startTypedLoad("ONE.TAP");
    press(ch('S'));
    whenWaiting([&] {
        std::filesystem::remove(host("ONE.TAP"));
        press({ENTER, F(1)});
    });
    EXPECT_EQ(finish(loadFromDisk()), 1);
    EXPECT_EQ(records().size(), 1u);
    EXPECT_EQ(freeHandles(), handles);
}

TEST_F(LoadTest, RecordsPastThe1024thFollowAllPlusAndMinus) {
    // 1030 records of 2 paragraphs; those from position 1024 on have no bit of their own.
    std::vector<Bytes> blocks;
    for (int i = 0; i < 1030; ++i) {
        blocks.push_back(disktest::blockOfLength(5, uint8_t(i)));
    }
    writeHostFile("LONG.TAP", disktest::blockFile(blocks));
    auto chooseThenLoad = [&](std::initializer_list<test::Key> before, int pagesDown,
                              std::initializer_list<test::Key> after) {
        startTypedLoad("LONG.TAP");
        press(ch('S'));
        press(before);
        for (int i = 0; i < pagesDown; ++i) {
            press(test::PGDN);
        }
        press(after);
        press(F(1));
        size_t had = records().size();
        EXPECT_EQ(finish(loadFromDisk()), 1);
        std::vector<uint16_t> all = records();
        std::vector<uint16_t> ordinals;
        for (size_t i = had; i < all.size(); ++i) {
            ordinals.push_back(recordOrdinal(all[i]));
        }
        return ordinals;
    };

    // (A)ll loads every record.
    startTypedLoad("LONG.TAP");
    press(ch('A'));
    EXPECT_EQ(finish(loadFromDisk()), 1);
    ASSERT_EQ(records().size(), 1030u);
    EXPECT_EQ(recordOrdinal(records()[1029]), 1029);
    EXPECT_EQ(blockOf(records()[1029]), blocks[1029]);

    // + chooses them too; Enter does not unchoose one of them.
    std::vector<uint16_t> got = chooseThenLoad({ch('+')}, 127, {ENTER});
    EXPECT_EQ(got.size(), 1030u) << "the cursor was on 1024";
    // - leaves them unchosen; Enter on 1023 chooses it, on 1024 and 1025 nothing.
    got = chooseThenLoad({ch('-')}, 127, {UP, ENTER, ENTER, ENTER});
    EXPECT_EQ(got, (std::vector<uint16_t>{1023}));
}

// Back links that lead nowhere (every prevParagraphs 0): each step up finds the record before
// by walking forward, from a checkpoint the cursor passed on its way down, not from the start of
// the file; what is shown is the same.
TEST_F(LoadTest, ChooserUpOverBrokenBackLinksReadsABoundedNumberOfHeads) {
    constexpr int RECORDS = 1000;
    constexpr int PAGES = RECORDS / CHOOSER_STEP;
    auto name = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "R%04d     ", i);
        return std::string(text);
    };
    std::vector<Bytes> blocks;
    for (int i = 0; i < RECORDS; ++i) {
        blocks.push_back(disktest::headerBlock(3, name(i), uint16_t(i), 0, 0));
    }
    Bytes file = disktest::blockFile(blocks);
    for (size_t at = 0; at < file.size(); at += 3 * 16) {
        file[at + 5] = 0; // prevParagraphs
        file[at + 6] = 0;
    }
    writeHostFile("BROKEN.TAP", file);
    startTypedLoad("BROKEN.TAP");
    press(ch('S'));
    whenWaiting([&] {
        for (int i = 0; i < PAGES; ++i) {
            press(test::PGDN);
        }
    });
    whenWaiting([&] {
        EXPECT_EQ(chooserOrdinal, RECORDS - 1);
        watchOperation("read");
        for (int i = 0; i < PAGES / 2; ++i) {
            press(PGUP);
        }
    });
    whenWaiting([&] {
        const int stepped = PAGES / 2 * CHOOSER_STEP;
        EXPECT_EQ(chooserOrdinal, RECORDS - 1 - stepped);
        EXPECT_EQ(rowName(FIRST_LIST_ROW), name(chooserOrdinal));
        EXPECT_EQ(attrAt(7, FIRST_LIST_ROW), 112);
        for (int row = 1; row < 9; ++row) {
            EXPECT_EQ(rowName(FIRST_LIST_ROW + row), name(chooserOrdinal + row));
        }
        // Each step: the head the back link names, at most a checkpoint's span of heads walked
        // forward, the head under the cursor again. From the start it would be ~700 on average.
        EXPECT_LE(operationCount, unsigned(stepped) * (CHOOSER_CHECKPOINT_SPACING + 3));
        press(F(1));
    });
    EXPECT_EQ(finish(loadFromDisk()), 1);
}

TEST_F(LoadTest, ChooserStepsBackOverAJoinOfTwoFiles) {
    // Two block files joined end to end: the second part's chain starts at 0 again.
    std::vector<Bytes> first, second;
    for (int i = 0; i < 6; ++i) {
        (i < 3 ? first : second)
            .push_back(disktest::headerBlock(3, recordName(i).substr(0, 5), uint16_t(i), 0, 0));
    }
    first.push_back(disktest::blockOfLength(40)); // position 3, 4 paragraphs
    Bytes file = disktest::blockFile(first);
    Bytes tail = disktest::blockFile(second);
    file.insert(file.end(), tail.begin(), tail.end());
    writeHostFile("JOINED.TAP", file);
    startTypedLoad("JOINED.TAP");
    press(ch('S'));
    whenWaiting([&] {
        EXPECT_EQ(rowName(FIRST_LIST_ROW + 4), recordName(3));
        EXPECT_EQ(rowName(FIRST_LIST_ROW + 6), recordName(5)) << "the last one, position 6";
        EXPECT_EQ(attrAt(7, FIRST_LIST_ROW + 6), 112);
        press({UP, UP, UP, ENTER}); // across the join to position 3, chosen
    });
    whenWaiting([&] {
        EXPECT_EQ(attrAt(7, FIRST_LIST_ROW + 3), 30) << "position 3 chosen";
        EXPECT_EQ(attrAt(7, FIRST_LIST_ROW + 4), 112) << "the cursor on position 4";
        EXPECT_EQ(rowName(FIRST_LIST_ROW + 4), recordName(3));
        press(F(1));
    });
    EXPECT_EQ(finish(loadFromDisk()), 1);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(blockOf(records()[0]), disktest::blockOfLength(40));
    EXPECT_EQ(recordOrdinal(records()[0]), 3);
}

} // namespace
