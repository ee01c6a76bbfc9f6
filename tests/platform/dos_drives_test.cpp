/*
 * Checks how drive letters and current directories map onto a host directory tree. A test lays out
 * directories, applies a configuration, calls the DOS services and compares their results with
 * host paths or with the recorded critical-error calls. Current drive and directories persist
 * between calls, so the order of steps matters. Drives count from 0 for A: in selectDisk and
 * getCurrentDrive, but from 1 in getCurrentDirectory, where 0 means the current drive.
 */
#include "dos_fs_fixture.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using test::CriticalCall;
using test::DosFsTest;

class DosDrivesTest : public DosFsTest {};

// The path comes back without drive letter or leading backslash, so a root directory gives an
// empty string.
std::string currentDirectory(uint8_t drive = 0) {
    char buffer[64] = {};
    EXPECT_EQ(dos::getCurrentDirectory(drive, buffer), 0);
    return buffer;
}

TEST_F(DosDrivesTest, TheStartDirectoryIsCurrentOnC) {
    makeDir("tapes/Spectrum Games");
    configure("tapes/Spectrum Games");
    EXPECT_EQ(dos::getCurrentDrive(), 2);
    EXPECT_EQ(currentDirectory(), "TAPES\\SPECTR~1");
    EXPECT_EQ(currentDirectory(3), "TAPES\\SPECTR~1") << "drive 3 is C:";
    EXPECT_EQ(dos::hostPathFor("C:\\"), root);
}

TEST_F(DosDrivesTest, TheCurrentDirectoryStaysPutWhenItsAliasChanges) {
    makeDir("Spectrum Games");
    ASSERT_EQ(dos::changeDirectory("SPECTR~1"), 0);
    makeDir("Spectrum Archive"); // sorts first: takes ~1, the current directory becomes ~2
    // The directory must not be remembered by the alias typed above, or SPECTR~1 would now lead to
    // Spectrum Archive.
    EXPECT_EQ(dos::hostPathFor("X.TAP"), host("Spectrum Games/X.TAP"));
    EXPECT_EQ(currentDirectory(), "SPECTR~2");
}

TEST_F(DosDrivesTest, AStartDirectoryTooDeepForDosBecomesTheRootOfD) {
    std::string deep;
    // Eight names of eight characters and seven separators make 71 characters, more than the
    // 64-byte buffer of a DOS current directory holds. The names already fit 8.3, so aliases
    // cannot shorten them.
    for (int i = 0; i < 8; ++i) {
        deep += (deep.empty() ? "" : "/") + std::string("level") + std::to_string(i) + "xx";
    }
    makeDir(deep);
    makeFile(deep + "/TAPE.TZX");
    configure(deep);
    EXPECT_EQ(dos::getCurrentDrive(), 3);
    EXPECT_EQ(currentDirectory(), "");
    EXPECT_EQ(dos::hostPathFor("TAPE.TZX"), host(deep + "/TAPE.TZX"));
    EXPECT_EQ(dos::changeDirectory(".."), 0) << ".. at a drive's root stays there";
    EXPECT_EQ(dos::hostPathFor("D:\\..\\..\\TAPE.TZX"), host(deep + "/TAPE.TZX"));
    EXPECT_EQ(dos::selectDisk(2), 5);
    EXPECT_EQ(dos::getCurrentDrive(), 2) << "C: is still the whole tree";
}

TEST_F(DosDrivesTest, ChangeDirectoryTakesRelativeAbsoluteAndDriveLetterPaths) {
    makeDir("games/arcade");
    makeDir("utils");
    dos::FileSystemConfig fsConfig;
    fsConfig.drives['E'] = host("utils");
    configure("", fsConfig);
    makeDir("utils/bin");

    struct Step {
        const char* path;
        uint16_t error;
        const char* cwdOfC;
    };
    for (const Step& s : std::vector<Step>{{"games", 0, "GAMES"},
                                           {"arcade", 0, "GAMES\\ARCADE"},
                                           {"..", 0, "GAMES"},
                                           {".\\ARCADE\\..\\arcade", 0, "GAMES\\ARCADE"},
                                           {"\\utils", 0, "UTILS"},
                                           {"C:..\\GAMES", 0, "GAMES"},
                                           {"nowhere", 3, "GAMES"},
                                           {"C:\\", 0, ""},
                                           {"..\\..\\..", 0, ""},
                                           {"c:games/arcade/", 0, "GAMES\\ARCADE"},
                                           {"", 3, "GAMES\\ARCADE"}}) {
        EXPECT_EQ(dos::changeDirectory(s.path), s.error) << s.path;
        EXPECT_EQ(currentDirectory(3), s.cwdOfC) << s.path;
    }
    EXPECT_EQ(dos::changeDirectory("E:\\BIN"), 0);
    EXPECT_EQ(dos::getCurrentDrive(), 2) << "another drive's directory changes, not the drive";
    EXPECT_EQ(currentDirectory(5), "BIN");
    EXPECT_EQ(currentDirectory(), "GAMES\\ARCADE");
    EXPECT_EQ(dos::selectDisk(4), 5);
    EXPECT_EQ(dos::getCurrentDrive(), 4);
    EXPECT_EQ(dos::hostPathFor("X.TAP"), host("utils/bin/X.TAP"));
    EXPECT_EQ(dos::selectDisk(3), 5) << "D: is not mapped";
    EXPECT_EQ(dos::getCurrentDrive(), 4);
    char buffer[64];
    // Counted from 1, drive 4 is D:, the unmapped drive that selectDisk(3) refused above.
    EXPECT_EQ(dos::getCurrentDirectory(4, buffer), dos::ERROR_INVALID_DRIVE);
}

TEST_F(DosDrivesTest, SelectDiskCountsAtLeastFiveDrives) {
    dos::FileSystemConfig fsConfig;
    fsConfig.drives['G'] = host("");
    configure("", fsConfig);
    // The return value is the number of drives, not a status: G: is the seventh letter, hence 7.
    // That Z: was refused shows in the unchanged current drive.
    EXPECT_EQ(dos::selectDisk(25), 7);
    EXPECT_EQ(dos::getCurrentDrive(), 2);
    EXPECT_EQ(dos::selectDisk(0), 7) << "A: exists, with no diskette";
    EXPECT_EQ(dos::getCurrentDrive(), 0);
}

TEST_F(DosDrivesTest, ADisketteDriveWithNoDisketteAsksTheHandler) {
    uint8_t block[dos::FIND_DATA_BYTES] = {};
    // The retry brings a second, identical call and the fail then ends the search, hence two
    // entries below.
    criticalAnswers = {1, 3}; // retry, then fail
    EXPECT_EQ(dos::findFirst("A:*.*", 0xFFF7, block), dos::ERROR_FAIL_I24);
    EXPECT_EQ(criticalCalls, (std::vector<CriticalCall>{{2, 0x0400}, {2, 0x0400}}))
        << "drive not ready, reading the directory of A:";

    criticalCalls.clear();
    criticalAnswers = {0};
    EXPECT_EQ(dos::findFirst("A:*.*", 0xFFF7, block), dos::ERROR_NO_MORE_FILES)
        << "ignored: an empty listing";

    criticalCalls.clear();
    uint16_t handle = 0;
    // No answer is queued, which counts as fail. In the device word the low byte is the drive from
    // 0, 0x0400 stands for the directory area and 0x0100 for a write, so creating on B: gives
    // 0x0501.
    EXPECT_EQ(dos::createFile("B:\\SAVE.TAP", 0, handle), dos::ERROR_FAIL_I24);
    EXPECT_EQ(criticalCalls, (std::vector<CriticalCall>{{2, 1 | 0x0100 | 0x0400}}));

    criticalCalls.clear();
    EXPECT_EQ(dos::selectDisk(0), 5);
    EXPECT_TRUE(criticalCalls.empty()) << "selecting the drive reads nothing";
    EXPECT_EQ(dos::changeDirectory("\\"), dos::ERROR_FAIL_I24);
    EXPECT_EQ(dos::openFile("X.TAP", dos::OPEN_READ, handle), dos::ERROR_FAIL_I24);
    EXPECT_EQ(criticalCalls.size(), 2u);
    EXPECT_EQ(currentDirectory(), "");
}

TEST_F(DosDrivesTest, AMappedDirectoryThatIsNotThereIsADriveNotReady) {
    dos::FileSystemConfig fsConfig;
    fsConfig.drives['E'] = host("stick");
    configure("", fsConfig);
    uint8_t block[dos::FIND_DATA_BYTES] = {};
    EXPECT_EQ(dos::findFirst("E:\\*.*", 0, block), dos::ERROR_FAIL_I24);
    EXPECT_EQ(criticalCalls, (std::vector<CriticalCall>{{2, 4 | 0x0400}}));

    criticalCalls.clear();
    onCritical = [this] { // the user plugs the stick in and answers retry
        makeDir("stick");
        makeFile("stick/TAPE.TZX");
    };
    // The hook runs before the answer is given, so the directory exists when the retry reads it
    // and one call is enough.
    criticalAnswers = {1};
    EXPECT_EQ(dos::findFirst("E:\\*.*", 0, block), 0);
    EXPECT_EQ(criticalCalls.size(), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + dos::FIND_DATA_NAME), "TAPE.TZX");
}

TEST_F(DosDrivesTest, TypedNamesStayNamesInsideTheirDrive) {
    makeDir("inside/sub");
    makeDir("outside");
    makeFile("outside/SECRET.TXT", "s");
    // escape and LEAK.TXT point out of E:, within stays inside it. A link that leaves the drive
    // looks like a missing name: error 3 where it is a directory in the path, 2 where it is the
    // file itself.
    ASSERT_EQ(::symlink(host("outside").c_str(), host("inside/escape").c_str()), 0);
    ASSERT_EQ(::symlink(host("outside/SECRET.TXT").c_str(), host("inside/LEAK.TXT").c_str()), 0);
    ASSERT_EQ(::symlink(host("inside/sub").c_str(), host("inside/within").c_str()), 0);
    dos::FileSystemConfig fsConfig;
    fsConfig.drives['E'] = host("inside");
    configure("", fsConfig);

    uint16_t handle = 0;
    EXPECT_EQ(dos::openFile("E:\\..\\OUTSIDE\\SECRET.TXT", dos::OPEN_READ, handle), 3)
        << ".. at the root stays at the root";
    EXPECT_EQ(dos::openFile("E:\\ESCAPE\\SECRET.TXT", dos::OPEN_READ, handle), 3);
    EXPECT_EQ(dos::openFile("E:\\LEAK.TXT", dos::OPEN_READ, handle), 2);
    EXPECT_EQ(dos::changeDirectory("E:\\ESCAPE"), 3);
    EXPECT_EQ(dos::changeDirectory("E:\\WITHIN"), 0) << "a link inside the drive is fine";
    EXPECT_EQ(dos::changeDirectory("C:\\INSIDE\\ESCAPE"), 0) << "C: is the whole host";

    struct Case {
        const char* path;
        uint16_t open;
        uint16_t create;
    };
    // A bad character in the last name gives 2 on open, as for a file that is not there, and 3 on
    // create. In a directory part, as in A<B\C.TAP, it gives 3 for both, and so do an empty
    // component, a component of three dots and an unmapped drive.
    for (const Case& c : std::vector<Case>{{"C:\\A;RM.TAP", 2, 3},
                                           {"C:\\A|B.TAP", 2, 3},
                                           {"C:\\A>B", 2, 3},
                                           {"C:\\$(X).TAP", 2, 0},
                                           {"C:\\A\x01.TAP", 2, 3},
                                           {"C:\\*.TAP", 2, 3},
                                           {"C:\\A.B.C", 2, 3},
                                           {"C:\\A<B\\C.TAP", 3, 3},
                                           {"C:\\\\C.TAP", 3, 3},
                                           {"C:\\...\\C.TAP", 3, 3},
                                           {"Q:\\C.TAP", 3, 3}}) {
        EXPECT_EQ(dos::openFile(c.path, dos::OPEN_READ, handle), c.open) << c.path;
        uint16_t error = dos::createFile(c.path, 0, handle);
        EXPECT_EQ(error, c.create) << c.path;
        if (error == 0) {
            dos::closeFile(handle);
        }
    }
    EXPECT_EQ(access(host("$(X).TAP").c_str(), F_OK), 0) << "an odd but valid DOS name";
}

TEST_F(DosDrivesTest, PathEntriesAreShownInDosForm) {
    makeDir("usr/local/bin");
    makeDir("usr/bin");
    makeDir("Program Files/tool");
    dos::FileSystemConfig fsConfig;
    // Seven entries go in and four come out: the empty, the relative and the missing one are
    // dropped. A trailing slash and .. are resolved, and C:\USR\BIN appears twice because
    // duplicates are kept.
    fsConfig.hostPath = host("usr/local/bin") + ":" + host("usr/bin/") +
                        "::relative:" + host("missing") + ":" + host("Program Files/tool") + ":" +
                        host("usr/../usr/bin");
    configure("", fsConfig);
    EXPECT_STREQ(dos::pathVariable(),
                 "C:\\USR\\LOCAL\\BIN;C:\\USR\\BIN;C:\\PROGRA~1\\TOOL;C:\\USR\\BIN");
}

TEST_F(DosDrivesTest, PathEntriesOutsideEveryDriveAreLeftOut) {
    dos::FileSystemConfig fsConfig;
    // The root itself is C:\, while the host's /usr/bin lies outside the tree and has no DOS name.
    fsConfig.hostPath = "/usr/bin:" + host("");
    configure("", fsConfig);
    EXPECT_STREQ(dos::pathVariable(), "C:\\");
}

} // namespace
