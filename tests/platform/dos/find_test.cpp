/*
 * Checks directory searches and the mapping between host file names and DOS 8.3 names. findFirst
 * fills a caller-owned block with the first match and findNext advances from that block, so the
 * place in a search belongs to the block and not to the file system. Attributes passed to
 * findFirst widen what is listed beyond ordinary files. Host names that do not fit 8.3 are listed
 * under numbered aliases, and hostPathFor and openFile accept those same aliases, so a listed name
 * can be opened. The DosNames tests call the alias assignment directly on lists of names, without
 * touching a disk.
 */
#include "fs_fixture.h"

#include "platform/dos/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using test::DosFsTest;
using Names = std::vector<std::string>;

class DosFindTest : public DosFsTest {};

uint8_t attributeOf(const uint8_t* block) {
    return block[dos::FIND_DATA_ATTRIBUTE];
}

TEST_F(DosFindTest, AttributesSelectWhatIsListed) {
    makeDir("sub");
    makeFile("PLAIN.TXT", "12345");
    makeFile(".hidden", "h");
    makeFile("LOCKED.BIN", "r");
    ::chmod(host("LOCKED.BIN").c_str(), 0444);
    // The fixture's listing keeps search order, so these comparisons check the order of the names
    // as well as the selection.
    EXPECT_EQ(listNames("*.*", 0), (Names{"LOCKED.BIN", "PLAIN.TXT"}))
        << "normal, read-only and archive files match always";
    EXPECT_EQ(listNames("*.*", dos::ATTR_HIDDEN), (Names{"HIDDEN~1", "LOCKED.BIN", "PLAIN.TXT"}));
    EXPECT_EQ(listNames("*.*", dos::ATTR_DIRECTORY), (Names{"LOCKED.BIN", "PLAIN.TXT", "SUB"}))
        << "no . and .. at the root";
    // All bits are set except 0x08, the volume label bit. Asking for that bit alone lists nothing,
    // as the next check shows.
    EXPECT_EQ(listNames("*.*", 0xFFF7), (Names{"HIDDEN~1", "LOCKED.BIN", "PLAIN.TXT", "SUB"}));
    EXPECT_EQ(listNames("*.*", dos::ATTR_VOLUME), Names{}) << "there is no volume label";

    uint8_t block[dos::FIND_DATA_BYTES] = {};
    ASSERT_EQ(dos::findFirst("PLAIN.TXT", 0, block), 0);
    EXPECT_EQ(attributeOf(block), dos::ATTR_ARCHIVE);
    // DOS stores the size with its low byte first, so a five-byte file shows 5 in the first byte.
    EXPECT_EQ(block[dos::FIND_DATA_SIZE], 5);
    // Day and month count from 1 in a DOS date, so a filled-in date cannot be zero; combining the
    // two bytes tests the whole word.
    EXPECT_NE(block[dos::FIND_DATA_DATE] | block[dos::FIND_DATA_DATE + 1], 0);
    ASSERT_EQ(dos::findFirst("SUB", dos::ATTR_DIRECTORY, block), 0);
    EXPECT_EQ(attributeOf(block), dos::ATTR_DIRECTORY);
    ASSERT_EQ(dos::findFirst(".hidden", dos::ATTR_HIDDEN, block), 0) << "the host name finds it";
    EXPECT_EQ(attributeOf(block), dos::ATTR_HIDDEN | dos::ATTR_ARCHIVE);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + dos::FIND_DATA_NAME), "HIDDEN~1");
    ASSERT_EQ(dos::findFirst("LOCKED.BIN", 0, block), 0);
    EXPECT_EQ(attributeOf(block), dos::ATTR_READ_ONLY | dos::ATTR_ARCHIVE);
}

TEST_F(DosFindTest, SubdirectoriesListDotAndDotDotFirst) {
    makeDir("sub/inner");
    makeFile("sub/FILE.TAP");
    EXPECT_EQ(listNames("SUB\\*.*", dos::ATTR_DIRECTORY), (Names{".", "..", "FILE.TAP", "INNER"}));
    EXPECT_EQ(listNames("SUB\\*.*", 0), (Names{"FILE.TAP"}));
    uint8_t block[dos::FIND_DATA_BYTES] = {};
    // The mask 0x37 is every DOS attribute bit but the volume label. The first entry is then ".",
    // which must carry the directory bit and nothing else.
    ASSERT_EQ(dos::findFirst("C:\\SUB\\*.*", 0x37, block), 0);
    EXPECT_EQ(attributeOf(block), dos::ATTR_DIRECTORY);
}

TEST_F(DosFindTest, PatternsMatchAsInDos) {
    for (const char* name : {"DEMO.TAP", "DEMO2.TAP", "GAME.TZX", "README", "DATA.T"}) {
        makeFile(name);
    }
    struct Case {
        const char* pattern;
        Names names;
    };
    for (const Case& c : std::vector<Case>{
             {"*.*", {"DATA.T", "DEMO.TAP", "DEMO2.TAP", "GAME.TZX", "README"}},
             {"*.TAP", {"DEMO.TAP", "DEMO2.TAP"}},
             {"demo?.tap", {"DEMO.TAP", "DEMO2.TAP"}},
             {"DEMO.TAP", {"DEMO.TAP"}},
             {"*", {"README"}},
             {"*.T*", {"DATA.T", "DEMO.TAP", "DEMO2.TAP", "GAME.TZX"}},
             {"G*.?ZX", {"GAME.TZX"}},
             {"????.T", {"DATA.T"}},
             {"NONE.*", {}},
         }) {
        EXPECT_EQ(listNames(c.pattern, 0), c.names) << c.pattern;
    }
}

TEST_F(DosFindTest, NoMatchAndBadPathsGiveDosCodes) {
    makeDir("empty");
    uint8_t block[dos::FIND_DATA_BYTES] = {};
    // An existing directory without a match and a missing directory give different codes, so
    // callers can tell them apart.
    EXPECT_EQ(dos::findFirst("EMPTY\\*.*", 0, block), dos::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(dos::findFirst("NODIR\\*.*", 0, block), dos::ERROR_PATH_NOT_FOUND);
    // A plus sign is not allowed in an 8.3 name, so nothing can match; this counts as a missing
    // file and not as a bad path.
    EXPECT_EQ(dos::findFirst("A+B.TAP", 0, block), dos::ERROR_FILE_NOT_FOUND);
    makeFile("ONE.TAP");
    ASSERT_EQ(dos::findFirst("*.TAP", 0, block), 0);
    EXPECT_EQ(dos::findNext(block), dos::ERROR_NO_MORE_FILES);
    // Asking again after the end must keep giving the same code and not start the search over.
    EXPECT_EQ(dos::findNext(block), dos::ERROR_NO_MORE_FILES);
}

// Programs that walk directory trees keep several searches going at once, so advancing one block
// must not disturb another.
TEST_F(DosFindTest, InterleavedSearchesKeepTheirOwnPlace) {
    makeDir("a");
    makeDir("b");
    for (const char* name : {"a/A1", "a/A2", "a/A3", "b/B1", "b/B2"}) {
        makeFile(name);
    }
    uint8_t first[dos::FIND_DATA_BYTES] = {};
    uint8_t second[dos::FIND_DATA_BYTES] = {};
    auto name = [](const uint8_t* block) {
        return std::string(reinterpret_cast<const char*>(block + dos::FIND_DATA_NAME));
    };
    ASSERT_EQ(dos::findFirst("A\\*.*", 0, first), 0);
    ASSERT_EQ(dos::findFirst("B\\*.*", 0, second), 0);
    ASSERT_EQ(dos::findNext(first), 0);
    EXPECT_EQ(name(first), "A2");
    ASSERT_EQ(dos::findNext(second), 0);
    EXPECT_EQ(name(second), "B2");
    // The copy is taken at A2. Advancing the original to A3 must leave the copy at A2, so its own
    // next step gives A3 as well. This works only if the place is stored in the block's bytes.
    uint8_t copy[dos::FIND_DATA_BYTES];
    std::memcpy(copy, first, sizeof copy);
    ASSERT_EQ(dos::findNext(first), 0);
    ASSERT_EQ(dos::findNext(copy), 0);
    EXPECT_EQ(name(copy), "A3") << "a copied block goes on from where it was";
    EXPECT_EQ(dos::findNext(second), dos::ERROR_NO_MORE_FILES);
}

// An alias takes up to six valid characters, "~" and a number, with the extension after the last
// point cut to three: "archive.tar.gz" becomes ARCHIV~1.GZ and "x+y.tap" loses its plus sign. A
// name that only differs in case, such as "lower.tap", is just put in upper case unless another
// file owns that name. The host file system must tell "demo.tap" from "DEMO.TAP" for this test to
// work.
TEST_F(DosFindTest, HostNamesThatAreNoDosNamesGetStableAliases) {
    for (const char* name :
         {"My Long Tape Name.tzx", "My Long Tape Name 2.tzx", "demo.tap", "DEMO.TAP",
          "archive.tar.gz", "lower.tap", "x+y.tap", "verylongextension.abcdef"}) {
        makeFile(name);
    }
    Names expected{"ARCHIV~1.GZ",  "DEMO.TAP",     "DEMO~1.TAP",   "LOWER.TAP",
                   "MYLONG~1.TZX", "MYLONG~2.TZX", "VERYLO~1.ABC", "XY~1.TAP"};
    Names first = listNames("*.*", 0);
    // The aliases are compared as a set, so this test does not depend on the order of the search.
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, expected);
    EXPECT_EQ(listNames("*.*", 0), listNames("*.*", 0)) << "the same every time";

    EXPECT_EQ(dos::hostPathFor("C:\\MYLONG~1.TZX"), host("My Long Tape Name 2.tzx"))
        << "aliases follow host order (a blank sorts before a point)";
    EXPECT_EQ(dos::hostPathFor("C:\\MYLONG~2.TZX"), host("My Long Tape Name.tzx"));
    EXPECT_EQ(dos::hostPathFor("demo~1.tap"), host("demo.tap"));
    EXPECT_EQ(dos::hostPathFor("demo.tap"), host("DEMO.TAP")) << "the DOS name comes first";
    EXPECT_EQ(dos::hostPathFor("Lower.Tap"), host("lower.tap")) << "lookups ignore case";
    EXPECT_EQ(dos::hostPathFor("LOWER.TAP    "), host("lower.tap")) << "blanks after it pad it";
    EXPECT_EQ(dos::hostPathFor("archive.tar.gz"), host("archive.tar.gz"))
        << "the host name resolves too";

    // Writing content into one of the two long-named files shows that opening an alias reaches the
    // right one. The file already exists, so the set of names and the aliases stay as they were.
    makeFile("My Long Tape Name.tzx", "long");
    uint16_t handle = 0;
    ASSERT_EQ(dos::openFile("mylong~2.tzx", dos::OPEN_READ, handle), 0);
    char buffer[8] = {};
    uint16_t read = 0;
    ASSERT_EQ(dos::readFile(handle, buffer, 8, read), 0);
    EXPECT_EQ(std::string(buffer, read), "long");
    EXPECT_EQ(dos::closeFile(handle), 0);
}

// Joins 13 pieces in pairs, with and without a point, which gives 338 names of awkward shapes plus
// one that looks like an alias. Results are matched to hosts by index, so the returned list must
// keep the input's length and order.
TEST(DosNames, EveryHostNameGetsItsOwnValidDosName) {
    std::vector<std::string> pieces{"a",   "A",   "demo",         "DEMO", "long name",
                                    "~1",  "x+y", "\xC3\xA9",     ".",    "..",
                                    "tap", "TAP", "longextension"};
    std::vector<std::string> hosts;
    for (const std::string& base : pieces) {
        for (const std::string& ext : pieces) {
            hosts.push_back(base + "." + ext);
            hosts.push_back(base + ext);
        }
    }
    hosts.push_back("DEMO~1.TAP"); // a plain name that looks like an alias
    // Different pairs can build the same string: "a" with "." and a point between equals "a"
    // joined to "..". A directory cannot hold a name twice, and unique only drops neighbours,
    // hence the sort first.
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    std::vector<std::string> names = dos::fs::assignDosNames(hosts);
    ASSERT_EQ(names.size(), hosts.size());
    std::set<std::string> seen;
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(seen.insert(names[i]).second) << names[i] << " given twice";
        dos::fs::FcbName fcb;
        ASSERT_TRUE(dos::fs::toFcb(names[i], false, fcb)) << hosts[i] << " -> " << names[i];
        // Converting to the padded form and back must change nothing, which shows the name is
        // already in its final spelling.
        EXPECT_EQ(dos::fs::fcbToName(fcb), names[i]) << "already in DOS form";
    }
    // The name must be in the list, otherwise the index would lie past the end.
    auto nameOf = [&](const std::string& host) {
        return names[size_t(std::find(hosts.begin(), hosts.end(), host) - hosts.begin())];
    };
    EXPECT_EQ(nameOf("DEMO~1.TAP"), "DEMO~1.TAP");
    EXPECT_EQ(nameOf("DEMO.TAP"), "DEMO.TAP");
    EXPECT_EQ(nameOf("demo.tap").substr(0, 5), "DEMO~");
    EXPECT_NE(nameOf("demo.tap"), "DEMO~1.TAP") << "taken by a real name";
}

// The part before the point stays within eight characters, so a longer number takes room from the
// stem: LONGNA~9 has six letters, LONGN~10 has five.
TEST(DosNames, TenthAliasShortensTheName) {
    std::vector<std::string> hosts;
    for (int i = 0; i < 11; ++i) {
        // Counting from 100 keeps every number at three digits, so index order is also sorted
        // order.
        hosts.push_back("longname" + std::to_string(100 + i) + ".txt");
    }
    std::vector<std::string> names = dos::fs::assignDosNames(hosts);
    EXPECT_EQ(names[0], "LONGNA~1.TXT");
    EXPECT_EQ(names[8], "LONGNA~9.TXT");
    EXPECT_EQ(names[9], "LONGN~10.TXT");
    EXPECT_EQ(names[10], "LONGN~11.TXT");
}

} // namespace
