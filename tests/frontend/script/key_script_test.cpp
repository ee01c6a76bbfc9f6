/*
 * Checks how script text becomes timed key presses. Parsing turns it into ScriptKey values that
 * hold a character, a scan code, a timing and the line and column they came from. Accepted text
 * goes mainly through the parse helper, which collects the keys in a vector, while one test drives
 * KeyScript itself through load, front and pop. Refused text is checked by its whole error
 * message. The KeyScriptFile tests cover the step before parsing: getting the text from a file, a
 * pipe or standard input within a size limit.
 */
#include "frontend/script/key_script.h"
#include "platform/pc/keyboard.h"

#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using frontend::ScriptKey;
using When = ScriptKey::When;

// A failure is reported with the parser's message but the function still returns, because a fatal
// ASSERT needs a function that returns void. Callers that index the keys therefore assert the size
// first.
std::vector<ScriptKey> parse(const std::string& text) {
    std::vector<ScriptKey> keys;
    std::string error;
    EXPECT_TRUE(frontend::parseKeyScript(text, keys, error)) << error;
    return keys;
}

TEST(KeyScript, NamesAreCaseInsensitiveAndCharactersStandForThemselves) {
    struct Case {
        const char* token;
        uint8_t character;
        uint8_t scan;
    };
    // Keys that type nothing have character 0 and are told apart by scan code alone. F11 and F12
    // do not follow on from the 68 of F10. A character has the code of the key that types it, with
    // or without Shift, so y and Y are both 0x15.
    const Case cases[] = {
        {"Enter", 13, pc::SCAN_ENTER},
        {"ESC", 27, pc::SCAN_ESC},
        {"tab", 9, pc::SCAN_TAB},
        {"BackSpace", 8, pc::SCAN_BACKSPACE},
        {"space", ' ', pc::SCAN_SPACE},
        {"F1", 0, 59},
        {"f10", 0, 68},
        {"F11", 0, 0x85},
        {"f12", 0, 0x86},
        {"Up", 0, 72},
        {"down", 0, 80},
        {"LEFT", 0, 75},
        {"Right", 0, 77},
        {"PgUp", 0, 73},
        {"pgdn", 0, 81},
        {"Home", 0, 71},
        {"End", 0, 79},
        {"Ins", 0, 82},
        {"Del", 0, 83},
        {"y", 'y', 0x15},
        {"Y", 'Y', 0x15},
        {"+", '+', 0x0D},
        {"-", '-', 0x0C},
        {"t", 't', 0x14},
        {"@", '@', 0x03},
    };
    for (const Case& c : cases) {
        auto keys = parse(c.token);
        ASSERT_EQ(keys.size(), 1u) << c.token;
        EXPECT_EQ(keys[0].character, c.character) << c.token;
        EXPECT_EQ(keys[0].scanCode, c.scan) << c.token;
        EXPECT_EQ(keys[0].when, When::NextRead) << c.token;
    }
}

TEST(KeyScript, TheDocumentedExampleLoadsSavesAndQuits) {
    auto keys =
        parse("Enter F3 Enter Esc@end Enter F2 \"GAME.BLK\" Enter Esc y  # load, save, quit\n");
    // Six keys come before the name, its eight characters take indexes 6 to 13, and Enter, Esc and
    // y make 17. The trailing comment adds none.
    ASSERT_EQ(keys.size(), 17u);
    EXPECT_EQ(keys[0].character, 13) << "the title panel is closed first";
    EXPECT_EQ(keys[3].character, 27);
    EXPECT_EQ(keys[3].when, When::AtTapeEnd);
    std::string typed;
    for (int i = 6; i < 14; ++i) {
        typed += char(keys[size_t(i)].character);
    }
    EXPECT_EQ(typed, "GAME.BLK");
    EXPECT_EQ(keys[16].character, 'y');
    EXPECT_EQ(keys[16].line, 1);
    // Columns count from 1, and 53 characters, quotes and spaces included, stand before the y.
    EXPECT_EQ(keys[16].column, 54);
}

TEST(KeyScript, StringsEscapeAQuoteAndABackslash) {
    std::string typed;
    for (const ScriptKey& k : parse("\"A\\\"B\\\\\" \"C\\D\"")) {
        typed += char(k.character);
    }
    EXPECT_EQ(typed, "A\"B\\C\\D") << "a backslash before another character is itself";
}

// A script is read key by key from its text, so a string of millions of characters costs no
// more than its text.
TEST(KeyScript, AStringIsTypedKeyByKeyFromTheText) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    std::string body;
    while (body.size() < 1000000) {
        body += letters;
    }
    frontend::KeyScript script;
    std::string error;
    ASSERT_TRUE(script.load("Enter\n \"" + body + "\"@end \"\" y", error)) << error;
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(script.front().character, 13);
    script.pop();
    size_t typed = 0;
    // Every key of the string reports the column of its opening quote, 2 here after one space, so
    // a change of column marks the end of the string. The single @end after the closing quote
    // applies to all of its keys.
    for (; !script.empty() && script.front().column == 2; script.pop(), ++typed) {
        ASSERT_EQ(script.front().character, uint8_t(body[typed])) << typed;
        ASSERT_EQ(script.front().when, When::AtTapeEnd);
        ASSERT_EQ(script.front().line, 2);
    }
    EXPECT_EQ(typed, body.size());
    ASSERT_FALSE(script.empty()) << "the empty string types nothing";
    EXPECT_EQ(script.front().character, 'y');
    script.pop();
    EXPECT_TRUE(script.empty());
    // Enter alone would be valid, but one bad token refuses the whole script.
    EXPECT_FALSE(script.load("Enter Bogus", error));
    EXPECT_TRUE(script.empty()) << "a refused script has no keys";
}

TEST(KeyScript, TimingsCommentsAndEscapes) {
    auto keys = parse("# a comment line\n  Esc@2.5 \"a\\\"b\"@END\n");
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].when, When::AtSeconds);
    EXPECT_DOUBLE_EQ(keys[0].seconds, 2.5);
    EXPECT_EQ(keys[0].line, 2);
    EXPECT_EQ(keys[0].column, 3);
    EXPECT_EQ(keys[2].character, '"');
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(keys[size_t(i)].when, When::AtTapeEnd);
    }
}

TEST(KeyScript, BadTokensNameTheirLineAndColumn) {
    using namespace std::string_literals;
    struct Case {
        // A std::string built with the s suffix keeps the NUL at the end of some cases. A const
        // char* would stop there and leave a valid token.
        std::string text;
        std::string error;
    };
    // An error is placed at the start of its token even when the timing is at fault: Esc@soon
    // gives column 1, not 4. A name of 100 characters is cut to 40 and three dots.
    const Case cases[] = {
        {"Enter\n  Bogus", "line 2, column 3: unknown key \"Bogus\""},
        // Control bytes are part of no name and are shown escaped, never sent to the terminal.
        {"Esc\0"s, "line 1, column 1: unknown key \"Esc\\x00\""},
        {"F1\0"s, "line 1, column 1: unknown key \"F1\\x00\""},
        {"Esc@end\0"s, "line 1, column 1: unknown key \"Esc@end\\x00\""},
        {"\"ab\"@end\0"s, "line 1, column 1: unknown timing \"@end\\x00\" (use @end or @SECONDS)"},
        {"\x1b[2J\x7f\xc3\xa9", "line 1, column 1: unknown key \"\\x1b[2J\\x7f\\xc3\\xa9\""},
        {std::string(100, 'x'), "line 1, column 1: unknown key \"" + std::string(40, 'x') + "...\""},
        {"F13", "line 1, column 1: unknown key \"F13\""},
        {"Esc@soon", "line 1, column 1: unknown timing \"@soon\" (use @end or @SECONDS)"},
        {"Esc@-1", "line 1, column 1: unknown timing \"@-1\" (use @end or @SECONDS)"},
        {"y \"open", "line 1, column 3: the string has no closing quote"},
        {"\"ab\"cd", "line 1, column 1: unexpected text after the string"},
    };
    for (const Case& c : cases) {
        std::vector<ScriptKey> keys;
        std::string error;
        EXPECT_FALSE(frontend::parseKeyScript(c.text, keys, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// A script comes from a file or a pipe; anything else, or one that never ends, is refused.
TEST(KeyScriptFile, ReadsFilesAndPipesAndRefusesTheRest) {
    test::TempDir dir;
    std::string text;
    std::string error;

    std::ofstream(dir.file("keys.txt")) << "Enter Esc y\n";
    ASSERT_TRUE(frontend::readKeyScriptFile(dir.file("keys.txt"), text, error)) << error;
    EXPECT_EQ(text, "Enter Esc y\n");

    std::string fifo = dir.file("keys.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO normally blocks until its other end is opened, so the writer needs its own
    // thread. The temporary stream closes when its statement ends, which gives the reader its end
    // of file.
    std::thread writer([&] { std::ofstream(fifo) << "F3 Enter"; });
    bool piped = frontend::readKeyScriptFile(fifo, text, error);
    // Join before the ASSERT, which returns on failure: destroying a joinable thread terminates
    // the program.
    writer.join();
    ASSERT_TRUE(piped) << error;
    EXPECT_EQ(text, "F3 Enter");

    // Exactly the limit is read; one byte more is refused.
    std::string big = dir.file("big.txt");
    {
        // The inner block closes the stream, so all bytes are in the file before it is read.
        std::ofstream out(big, std::ios::binary);
        out << std::string(frontend::MAX_KEY_SCRIPT_BYTES, ' ');
    }
    ASSERT_TRUE(frontend::readKeyScriptFile(big, text, error)) << error;
    EXPECT_EQ(text.size(), frontend::MAX_KEY_SCRIPT_BYTES);
    std::ofstream(big, std::ios::app) << "y";
    EXPECT_FALSE(frontend::readKeyScriptFile(big, text, error));
    EXPECT_EQ(error, "the key script " + big + " is longer than 16 MiB");

    struct Refused {
        std::string path;
        std::string error;
    };
    const Refused refused[] = {
        {dir.path(), "the key script " + dir.path() + " is not a file or a pipe"},
        {"/dev/zero", "the key script /dev/zero is not a file or a pipe"},
        {"/dev/null", "the key script /dev/null is not a file or a pipe"},
        {dir.file("none"),
         "cannot read the key script " + dir.file("none") + ": No such file or directory"},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(frontend::readKeyScriptFile(r.path, text, error)) << r.path;
        EXPECT_EQ(error, r.error);
    }
}

// Standard input is read whatever it is, but not without end.
TEST(KeyScriptFile, StandardInputIsReadUpToTheLimit) {
    int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    int zero = open("/dev/zero", O_RDONLY);
    ASSERT_GE(zero, 0);
    // Descriptor 0 now reads /dev/zero, which has no end, so only the limit can stop the read.
    dup2(zero, STDIN_FILENO);
    close(zero);
    std::string text;
    std::string error;
    bool read = frontend::readKeyScriptFile("-", text, error);
    // Standard input is restored before the checks, so later tests find it unchanged.
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_FALSE(read);
    EXPECT_EQ(error, "the key script standard input is longer than 16 MiB");
}

} // namespace
