/*
 * Checks how drive letters and typed DOS paths map onto host directories: current drives and
 * directories, empty diskette drives, missing mapped directories, symbolic links, and the PATH in
 * DOS form. Tests lay out a small host tree, configure the file system over it, then call the
 * dos:: functions and compare error codes, DOS names and the host files left behind. The current
 * drive and directories persist between calls, so the steps within a test depend on their order.
 * When a drive is not ready, criticalAnswers scripts the handler's replies and criticalCalls
 * records what it was asked.
 */
#include "fs_fixture.h"
#include "platform/dos/fs.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using test::CriticalCall;
using test::DosFsTest;

class DosDrivesTest : public DosFsTest {};

// Drives count from 1 here (3 is C:) with 0 for the current one, while getCurrentDrive and
// selectDisk count from 0 (2 is C:). The result has no drive letter or leading backslash, so a
// root gives "". A failed call would leave the zeroed buffer and look like a root too, which is
// why the return code is checked as well.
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
    // The start directory only sets where C: begins; the drive itself still covers the whole tree.
    EXPECT_EQ(dos::hostPathFor("C:\\"), root);
}

TEST_F(DosDrivesTest, TheCurrentDirectoryStaysPutWhenItsAliasChanges) {
    makeDir("Spectrum Games");
    ASSERT_EQ(dos::changeDirectory("SPECTR~1"), 0);
    makeDir("Spectrum Archive"); // sorts first: takes ~1, the current directory becomes ~2
    // The current directory is held as a place on the host, not as the alias typed to reach it.
    // Had "SPECTR~1" been stored, this would now resolve into "Spectrum Archive". The file need
    // not exist to get a host path.
    EXPECT_EQ(dos::hostPathFor("X.TAP"), host("Spectrum Games/X.TAP"));
    EXPECT_EQ(currentDirectory(), "SPECTR~2");
}

TEST_F(DosDrivesTest, AStartDirectoryTooDeepForDosBecomesTheRootOfD) {
    std::string deep;
    // Eight names of eight letters and seven separators make 71 characters, more than the 64-byte
    // buffer of getCurrentDirectory can hold. Each name fits DOS as it is, so no alias shortens
    // the path.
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
    // The return value is the number of drives, not the drive selected: C: and D: exist here, yet
    // the count does not go below five.
    EXPECT_EQ(dos::selectDisk(2), 5);
    EXPECT_EQ(dos::getCurrentDrive(), 2) << "C: is still the whole tree";
}

TEST_F(DosDrivesTest, ChangeDirectoryTakesRelativeAbsoluteAndDriveLetterPaths) {
    makeDir("games/arcade");
    makeDir("utils");
    dos::FileSystemConfig fsConfig;
    fsConfig.drives['E'] = host("utils");
    configure("", fsConfig);
    // Made after configure, so the change to E:\BIN below also shows that a mapped drive sees
    // directories that appear later.
    makeDir("utils/bin");

    struct Step {
        const char* path;
        uint16_t error;
        const char* cwdOfC;
    };
    // Each step starts where the one before it ended, and a failing step (3, path not found) must
    // leave the directory as it was. "C:..\GAMES" has a drive letter but no leading backslash, so
    // it is relative: from UTILS up to the root, then down to GAMES. Surplus ".." steps stop at
    // the root, and forward slashes, a trailing slash and a lower-case drive letter are accepted.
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
    // Selecting an unmapped drive returns the same count as a success, so only getCurrentDrive
    // shows that the drive stayed E:.
    EXPECT_EQ(dos::selectDisk(3), 5) << "D: is not mapped";
    EXPECT_EQ(dos::getCurrentDrive(), 4);
    char buffer[64];
    EXPECT_EQ(dos::getCurrentDirectory(4, buffer), dos::ERROR_INVALID_DRIVE);
}

TEST_F(DosDrivesTest, SelectDiskCountsAtLeastFiveDrives) {
    dos::FileSystemConfig fsConfig;
    fsConfig.drives['G'] = host("");
    configure("", fsConfig);
    // G: is the seventh letter, so the count is 7 although D:, E: and F: are not mapped. Drive 25
    // would be Z:, which does not exist, and C: stays current.
    EXPECT_EQ(dos::selectDisk(25), 7);
    EXPECT_EQ(dos::getCurrentDrive(), 2);
    EXPECT_EQ(dos::selectDisk(0), 7) << "A: exists, with no diskette";
    EXPECT_EQ(dos::getCurrentDrive(), 0);
}

TEST_F(DosDrivesTest, ADisketteDriveWithNoDisketteAsksTheHandler) {
    uint8_t block[dos::FIND_DATA_BYTES] = {};
    // One answer is used for each call of the handler: the retry meets the same empty drive and
    // asks again, the fail then ends the search. Hence two equal calls below.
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
    EXPECT_EQ(dos::createFile("B:\\SAVE.TAP", 0, handle), dos::ERROR_FAIL_I24);
    // The second number packs the request: 1 for B: (A: is 0), 0x0100 because a create writes, and
    // 0x0400 for the directory area, 0x0501 together. The searches above read, so they lack
    // 0x0100.
    EXPECT_EQ(criticalCalls, (std::vector<CriticalCall>{{2, 1 | 0x0100 | 0x0400}}));

    criticalCalls.clear();
    EXPECT_EQ(dos::selectDisk(0), 5);
    EXPECT_TRUE(criticalCalls.empty()) << "selecting the drive reads nothing";
    // The drive is touched only now, once by the change of directory and once by the open, which
    // makes the two calls counted below.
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
    // A mapped directory missing at configure time still gets its drive letter. Using it raises
    // the same error as an empty diskette drive, here for drive 4, E:.
    EXPECT_EQ(dos::findFirst("E:\\*.*", 0, block), dos::ERROR_FAIL_I24);
    EXPECT_EQ(criticalCalls, (std::vector<CriticalCall>{{2, 4 | 0x0400}}));

    criticalCalls.clear();
    // This runs while the critical error is being handled, so the directory exists by the time of
    // the retry. The retry must look at the host again: with a remembered failure the search would
    // not find the file after a single call.
    onCritical = [this] { // the user plugs the stick in and answers retry
        makeDir("stick");
        makeFile("stick/TAPE.TZX");
    };
    criticalAnswers = {1};
    EXPECT_EQ(dos::findFirst("E:\\*.*", 0, block), 0);
    EXPECT_EQ(criticalCalls.size(), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + dos::FIND_DATA_NAME), "TAPE.TZX");
}

TEST_F(DosDrivesTest, TypedNamesStayNamesInsideTheirDrive) {
    makeDir("inside/sub");
    makeDir("outside");
    makeFile("outside/SECRET.TXT", "s");
    ASSERT_EQ(::symlink(host("outside").c_str(), host("inside/escape").c_str()), 0);
    ASSERT_EQ(::symlink(host("outside/SECRET.TXT").c_str(), host("inside/LEAK.TXT").c_str()), 0);
    ASSERT_EQ(::symlink(host("inside/sub").c_str(), host("inside/within").c_str()), 0);
    dos::FileSystemConfig fsConfig;
    fsConfig.drives['E'] = host("inside");
    configure("", fsConfig);

    uint16_t handle = 0;
    EXPECT_EQ(dos::openFile("E:\\..\\OUTSIDE\\SECRET.TXT", dos::OPEN_READ, handle), 3)
        << ".. at the root stays at the root";
    // A link that leads out of the drive gives 3 when it stands in the directory part, as if that
    // directory were not there, and 5 (access denied) when it is the file itself, as with
    // LEAK.TXT.
    EXPECT_EQ(dos::openFile("E:\\ESCAPE\\SECRET.TXT", dos::OPEN_READ, handle), 3);
    EXPECT_EQ(dos::openFile("E:\\LEAK.TXT", dos::OPEN_READ, handle), 5);
    EXPECT_EQ(dos::changeDirectory("E:\\ESCAPE"), 3);
    EXPECT_EQ(dos::changeDirectory("E:\\WITHIN"), 0) << "a link inside the drive is fine";
    EXPECT_EQ(dos::changeDirectory("C:\\INSIDE\\ESCAPE"), 0) << "C: is the whole host";

    struct Case {
        const char* path;
        uint16_t open;
        uint16_t create;
    };
    // A last name that DOS does not allow is merely not found (2) when opened, but refused (3)
    // when created. A bad, empty or "..." directory part, or an unmapped drive, gives 3 for both.
    // Only "$(X).TAP" is a valid name, so only its create succeeds.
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

// Links in a mapped drive: what they lead to inside the drive is used, nothing outside is read,
// replaced or made, and the name of a link is always taken (a save asks before it), whether the
// kernel resolves the path or the walk that does without it.
TEST_F(DosDrivesTest, LinksNeverLeadAWriteOutOfItsDrive) {
    makeDir("inside/sub");
    makeDir("outside");
    makeFile("outside/VICTIM.BLK", "victim");
    makeFile("inside/sub/REAL.BLK", "real");
    struct Link {
        std::string target;
        const char* name;
    };
    // The targets cover absolute and relative ways out, existing and missing files.
    // "sub/../../outside/NEW2.BLK" starts out inside the drive: down into sub, back up to inside,
    // and up once more past the drive's root. GONE.BLK points to a missing name within the drive,
    // and LOOP.BLK to itself.
    for (const Link& l : std::vector<Link>{{host("outside/VICTIM.BLK"), "inside/LINK.BLK"},
                                           {host("outside/NEW.BLK"), "inside/DANGLE.BLK"},
                                           {"../outside/VICTIM.BLK", "inside/REL.BLK"},
                                           {"../../outside/VICTIM.BLK", "inside/sub/UP.BLK"},
                                           {"sub/../../outside/NEW2.BLK", "inside/DOWNUP.BLK"},
                                           {"sub/REAL.BLK", "inside/IN.BLK"},
                                           {host("inside/sub"), "inside/ABSIN"},
                                           {"MISSING.BLK", "inside/GONE.BLK"},
                                           {"LOOP.BLK", "inside/LOOP.BLK"},
                                           {host("outside"), "inside/sub/ESCAPE"}}) {
        ASSERT_EQ(::symlink(l.target.c_str(), host(l.name).c_str()), 0) << l.name;
    }
    dos::FileSystemConfig fsConfig;
    fsConfig.drives['E'] = host("inside");
    constexpr uint16_t FILES = dos::ATTR_READ_ONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM;

    for (bool kernel : {true, false}) {
        SCOPED_TRACE(kernel ? "openat2" : "walk");
        dos::fs::useKernelResolver(kernel);
        configure("", fsConfig);
        // Only links that resolve inside the drive appear in a wildcard listing. The others are
        // still found when searched for by their exact name, as the cases below expect.
        EXPECT_EQ(listNames("E:\\*.*", FILES | dos::ATTR_DIRECTORY),
                  (std::vector<std::string>{"ABSIN", "IN.BLK", "SUB"}))
            << "links that lead out or nowhere are not listed";

        struct Case {
            const char* path;
            uint16_t open;   // open for reading
            uint16_t create; // create over it
            uint8_t found;   // attributes a search of the name finds, 0xFF for none
        };
        // An unusable link is found with the system attribute, so FILES must include that bit for
        // the search to see it. GONE.BLK opens as 2 because only its target is missing, but
        // creating over it is denied rather than making the target. SUB\ESCAPE has the link in the
        // directory part, so not even the search gets through.
        for (const Case& c : std::vector<Case>{{"E:\\LINK.BLK", 5, 5, dos::ATTR_SYSTEM},
                                               {"E:\\DANGLE.BLK", 5, 5, dos::ATTR_SYSTEM},
                                               {"E:\\REL.BLK", 5, 5, dos::ATTR_SYSTEM},
                                               {"E:\\SUB\\UP.BLK", 5, 5, dos::ATTR_SYSTEM},
                                               {"E:\\DOWNUP.BLK", 5, 5, dos::ATTR_SYSTEM},
                                               {"E:\\GONE.BLK", 2, 5, dos::ATTR_SYSTEM},
                                               {"E:\\LOOP.BLK", 3, 3, dos::ATTR_SYSTEM},
                                               {"E:\\SUB\\ESCAPE\\VICTIM.BLK", 3, 3, 0xFF},
                                               {"E:\\ABSIN\\REAL.BLK", 0, 0, dos::ATTR_ARCHIVE},
                                               {"E:\\IN.BLK", 0, 0, dos::ATTR_ARCHIVE}}) {
            SCOPED_TRACE(c.path);
            uint8_t block[dos::FIND_DATA_BYTES] = {};
            uint16_t searched = dos::findFirst(c.path, FILES, block);
            EXPECT_EQ(searched == 0 ? block[dos::FIND_DATA_ATTRIBUTE] : 0xFF, c.found);
            uint16_t handle = 0;
            uint16_t error = dos::openFile(c.path, dos::OPEN_READ, handle);
            EXPECT_EQ(error, c.open);
            if (error == 0) {
                char byte = 0;
                uint16_t n = 0;
                EXPECT_EQ(dos::readFile(handle, &byte, 1, n), 0);
                EXPECT_EQ(byte, 'r') << "the file inside the drive";
                dos::closeFile(handle);
            }
            error = dos::createFile(c.path, 0, handle);
            EXPECT_EQ(error, c.create);
            if (error == 0) {
                uint16_t n = 0;
                EXPECT_EQ(dos::writeFile(handle, "new", 3, n), 0);
                dos::closeFile(handle);
                EXPECT_EQ(contentOf("inside/sub/REAL.BLK"), "new") << "replaced through the link";
                // Both cases that succeed end at this one file, and so does the next pass. Without
                // the old content back, the first byte read there would be the 'n' of "new"
                // instead of 'r'.
                makeFile("inside/sub/REAL.BLK", "real");
            }
        }
        EXPECT_EQ(contentOf("outside/VICTIM.BLK"), "victim");
        EXPECT_FALSE(std::filesystem::exists(host("outside/NEW.BLK")));
        EXPECT_FALSE(std::filesystem::exists(host("outside/NEW2.BLK")));
        EXPECT_FALSE(std::filesystem::exists(host("inside/MISSING.BLK")))
            << "a create never makes a file through a link";

        EXPECT_EQ(dos::changeDirectory("E:\\ABSIN"), 0) << "an absolute link into the drive";
        // The directory keeps the name of the link it was entered by, not that of its target, SUB.
        EXPECT_EQ(currentDirectory(5), "ABSIN");
        EXPECT_EQ(dos::changeDirectory("E:\\SUB\\ESCAPE"), 3);
        EXPECT_EQ(currentDirectory(5), "ABSIN");
    }
    // The loop's last pass leaves the walk selected.
    dos::fs::useKernelResolver(true);
}

// C: as the host's root follows links as the host does, but a save still sees what it replaces:
// a search of a link's name finds what the create would meet.
TEST_F(DosDrivesTest, TheHostRootFollowsLinksAsTheHostDoes) {
    makeDir("outside");
    makeFile("outside/VICTIM.BLK", "victim");
    ASSERT_EQ(::symlink(host("outside/VICTIM.BLK").c_str(), host("LINK.BLK").c_str()), 0);
    ASSERT_EQ(::symlink(host("outside/NEW.BLK").c_str(), host("DANGLE.BLK").c_str()), 0);
    dos::FileSystemConfig fsConfig;
    fsConfig.rootDirectory = "/";
    fsConfig.startDirectory = root;
    dos::configureFileSystem(fsConfig);
    // C: is the host's real root here and the creates below use bare names, so the test stops
    // unless such names land in its own tree.
    ASSERT_EQ(dos::hostPathFor("LINK.BLK"), host("LINK.BLK")) << "the tree is C:'s current one";

    uint8_t block[dos::FIND_DATA_BYTES] = {};
    // A link that resolves shows its target's attribute; a dangling one is found as itself, marked
    // system. The search asks for system entries so that it can see the second kind.
    EXPECT_EQ(dos::findFirst("LINK.BLK", dos::ATTR_SYSTEM, block), 0);
    EXPECT_EQ(block[dos::FIND_DATA_ATTRIBUTE], dos::ATTR_ARCHIVE);
    EXPECT_EQ(dos::findFirst("DANGLE.BLK", dos::ATTR_SYSTEM, block), 0);
    EXPECT_EQ(block[dos::FIND_DATA_ATTRIBUTE], dos::ATTR_SYSTEM);

    uint16_t handle = 0;
    ASSERT_EQ(dos::createFile("LINK.BLK", 0, handle), 0);
    dos::closeFile(handle);
    // The handle was closed with nothing written, so an empty file shows that the create truncated
    // the link's target.
    EXPECT_EQ(contentOf("outside/VICTIM.BLK"), "") << "replaced, as the host would";
    EXPECT_EQ(dos::createFile("DANGLE.BLK", 0, handle), 5);
    EXPECT_FALSE(std::filesystem::exists(host("outside/NEW.BLK")));
}

TEST_F(DosDrivesTest, PathEntriesAreShownInDosForm) {
    makeDir("usr/local/bin");
    makeDir("usr/bin");
    makeDir("Program Files/tool");
    dos::FileSystemConfig fsConfig;
    // Empty, relative and missing entries are dropped; the rest keep their order. A trailing slash
    // goes, ".." is resolved and long names become aliases. The last entry comes out as C:\USR\BIN
    // a second time, since duplicates are kept.
    fsConfig.hostPath = host("usr/local/bin") + ":" + host("usr/bin/") +
                        "::relative:" + host("missing") + ":" + host("Program Files/tool") + ":" +
                        host("usr/../usr/bin");
    configure("", fsConfig);
    EXPECT_STREQ(dos::pathVariable(),
                 "C:\\USR\\LOCAL\\BIN;C:\\USR\\BIN;C:\\PROGRA~1\\TOOL;C:\\USR\\BIN");
}

TEST_F(DosDrivesTest, PathEntriesOutsideEveryDriveAreLeftOut) {
    dos::FileSystemConfig fsConfig;
    fsConfig.hostPath = "/usr/bin:" + host("");
    configure("", fsConfig);
    // The tree's own root keeps its backslash, while /usr/bin lies outside the tree and has no DOS
    // name.
    EXPECT_STREQ(dos::pathVariable(), "C:\\");
}

} // namespace
