/*
 * Checks how a key script's text becomes a list of keys, each with a character, a scan code, a
 * timing and a place in the text. Valid scripts go through the parse helper; the ones that must be
 * refused call parseKeyScript directly, so that its error text can be compared in full.
 */
#include "frontend/key_script.h"
#include "platform/pc/keyboard.h"

#include <gtest/gtest.h>

namespace {

using frontend::ScriptKey;
using When = ScriptKey::When;

// A refused script fails the test here without stopping it, so callers assert the number of keys
// before they index the list.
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
    // Keys that type no character have character 0 and are known by scan code alone (F1 is 59, F10
    // is 68). Letter case changes the character only: y and Y share 0x15.
    const Case cases[] = {
        {"Enter", 13, pc::SCAN_ENTER},
        {"ESC", 27, pc::SCAN_ESC},
        {"tab", 9, pc::SCAN_TAB},
        {"BackSpace", 8, pc::SCAN_BACKSPACE},
        {"space", ' ', pc::SCAN_SPACE},
        {"F1", 0, 59},
        {"f10", 0, 68},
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
    auto keys = parse("F3 Enter Esc@end Enter F2 \"GAME.BLK\" Enter Esc y  # load, save, quit\n");
    ASSERT_EQ(keys.size(), 16u);
    EXPECT_EQ(keys[2].character, 27);
    EXPECT_EQ(keys[2].when, When::AtTapeEnd);
    std::string typed;
    // F3, Enter, Esc, Enter and F2 are keys 0 to 4, so the eight characters of the string are keys
    // 5 to 12; the quotes give none.
    for (int i = 5; i < 13; ++i) {
        typed += char(keys[size_t(i)].character);
    }
    EXPECT_EQ(typed, "GAME.BLK");
    EXPECT_EQ(keys[15].character, 'y');
    EXPECT_EQ(keys[15].line, 1);
    EXPECT_EQ(keys[15].column, 48);
}

TEST(KeyScript, TimingsCommentsAndEscapes) {
    auto keys = parse("# a comment line\n  Esc@2.5 \"a\\\"b\"@END\n");
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].when, When::AtSeconds);
    EXPECT_DOUBLE_EQ(keys[0].seconds, 2.5);
    EXPECT_EQ(keys[0].line, 2);
    EXPECT_EQ(keys[0].column, 3);
    EXPECT_EQ(keys[2].character, '"');
    // A timing behind the closing quote holds for each character of the string, the escaped quote
    // included.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(keys[size_t(i)].when, When::AtTapeEnd);
    }
}

TEST(KeyScript, BadTokensNameTheirLineAndColumn) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The position is the start of the token, not the character at fault: Esc@soon reports column
    // 1, though its bad timing begins at column 4.
    const Case cases[] = {
        {"Enter\n  Bogus", "line 2, column 3: unknown key \"Bogus\""},
        {"F11", "line 1, column 1: unknown key \"F11\""},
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

} // namespace
