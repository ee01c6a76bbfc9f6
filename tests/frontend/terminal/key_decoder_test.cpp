/*
 * Checks that terminal input, given as bytes with arrival times, comes out of KeyDecoder as the
 * character and scan code pairs of a PC keyboard. Table rows go through expectCases, which gives
 * each one a fresh decoder, polls it long after the last byte and compares all the keys as text.
 * Tests that care about the moment a key appears drive a decoder by hand instead, with feed, poll,
 * hasKey and takeKey. Time is only a number passed to feed and poll, so no test sleeps and both
 * sides of the gap can be hit exactly.
 */
#include "frontend/terminal/key_decoder.h"

#include "platform/pc/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using frontend::DosKey;
using frontend::KeyDecoder;

// Bytes arriving together at one moment.
struct Chunk {
    // A std::string carries its length, so a NUL byte can be input when built as std::string(1,
    // '\0'); from the literal "\0" it would be empty.
    std::string bytes;
    // On the same clock as the time given to poll. Chunks must be listed in time order, because
    // expectCases takes the last one as the latest.
    uint64_t atMs;
};

struct Case {
    const char* what;
    std::vector<Chunk> input;
    // Listed in the order they are taken. An empty list demands that the input gives no key at
    // all.
    std::vector<DosKey> keys; // after a poll long after the last byte
};

// The scan code is looked up in the keyboard table, so rows using this check agreement with that
// table; rows such as DosKey{'a', 0x1E} pin the number itself.
DosKey ch(char c) {
    return DosKey{uint8_t(c), pc::scanCodeForCharacter(uint8_t(c))};
}
// Character 0 marks an extended key, which only its scan code identifies.
DosKey ext(uint8_t scan) {
    return DosKey{0, scan};
}
// A character outside ASCII has no key of its own on the keyboard, so its scan code is expected to
// be 0.
DosKey glyph(uint8_t code) {
    return DosKey{code, 0};
}
const DosKey ESC{27, pc::SCAN_ESC};
// F1 to F10 have consecutive scan codes, so F(5) is SCAN_F1 + 4. F11 and F12 lie outside that run
// and need their own constants.
DosKey F(int n) {
    return ext(n <= 10 ? uint8_t(pc::SCAN_F1 + n - 1) : n == 11 ? pc::SCAN_F11 : pc::SCAN_F12);
}

// Starts from a new decoder each time, so bytes left pending by one row cannot change the next. It
// polls only once, at the end: where a gap lies between two chunks, feed must notice it from the
// time it is given.
std::vector<DosKey> decode(const std::vector<Chunk>& input, uint64_t pollAtMs) {
    KeyDecoder decoder;
    for (const Chunk& chunk : input) {
        decoder.feed(chunk.bytes, chunk.atMs);
    }
    // Without this a lone Esc would stay undecided and be missing from the result, since only time
    // can tell it from the start of a sequence.
    decoder.poll(pollAtMs);
    std::vector<DosKey> keys;
    while (decoder.hasKey()) {
        keys.push_back(decoder.takeKey());
    }
    return keys;
}

// Writes both halves of a key as numbers, so control characters stay readable in a failure
// message: Up becomes "(0,72)". Comparing the joined text checks number, order and content of the
// keys in one go.
std::string describe(const std::vector<DosKey>& keys) {
    std::string out;
    for (const DosKey& key : keys) {
        out += "(" + std::to_string(key.character) + "," + std::to_string(key.scanCode) + ")";
    }
    return out;
}

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // back() must not be called on an empty vector, so a row without input counts from 0.
        uint64_t last = c.input.empty() ? 0 : c.input.back().atMs;
        // 1000 ms is far beyond the gap, so anything still pending is settled. EXPECT lets the
        // remaining rows run after a failure, and the row's name tells which one failed.
        EXPECT_EQ(describe(decode(c.input, last + 1000)), describe(c.keys)) << c.what;
    }
}

// Both bytes a terminal may send for Backspace, 8 and 127, must give the same key with character
// 8. Ctrl-C must arrive as character 3 like other input.
TEST(KeyDecoder, OrdinaryAndControlKeys) {
    expectCases({
        {"letter", {{"a", 0}}, {DosKey{'a', 0x1E}}},
        {"capital", {{"A", 0}}, {DosKey{'A', 0x1E}}},
        {"digits and signs", {{"1+", 0}}, {ch('1'), ch('+')}},
        {"space", {{" ", 0}}, {DosKey{' ', pc::SCAN_SPACE}}},
        {"Enter is CR", {{"\r", 0}}, {DosKey{13, pc::SCAN_ENTER}}},
        {"Backspace as ^H", {{"\x08", 0}}, {DosKey{8, pc::SCAN_BACKSPACE}}},
        {"Backspace as DEL", {{"\x7F", 0}}, {DosKey{8, pc::SCAN_BACKSPACE}}},
        {"Tab", {{"\t", 0}}, {DosKey{9, pc::SCAN_TAB}}},
        {"Ctrl-C is a key", {{"\x03", 0}}, {DosKey{3, 0x2E}}},
        {"NUL gives nothing", {{std::string(1, '\0'), 0}}, {}},
        {"several in one read", {{"ty\r", 0}}, {ch('t'), ch('y'), DosKey{13, pc::SCAN_ENTER}}},
    });
}

// The same key has several encodings, which must all end in one code. An unknown sequence has to
// be consumed up to and including its final byte: in "\x1b[99zq" the z ends it and only q is
// typed. Dropping less would turn the rest of the sequence into keystrokes.
TEST(KeyDecoder, CursorAndEditingKeysInTheCommonEncodings) {
    expectCases({
        {"Up CSI", {{"\x1b[A", 0}}, {ext(pc::SCAN_UP)}},
        {"Down CSI", {{"\x1b[B", 0}}, {ext(pc::SCAN_DOWN)}},
        {"Right CSI", {{"\x1b[C", 0}}, {ext(pc::SCAN_RIGHT)}},
        {"Left CSI", {{"\x1b[D", 0}}, {ext(pc::SCAN_LEFT)}},
        {"Up SS3 (application cursor)", {{"\x1bOA", 0}}, {ext(pc::SCAN_UP)}},
        {"Left SS3", {{"\x1bOD", 0}}, {ext(pc::SCAN_LEFT)}},
        {"Home xterm", {{"\x1b[H", 0}}, {ext(pc::SCAN_HOME)}},
        {"Home SS3", {{"\x1bOH", 0}}, {ext(pc::SCAN_HOME)}},
        {"Home VT220/tmux", {{"\x1b[1~", 0}}, {ext(pc::SCAN_HOME)}},
        {"Home rxvt", {{"\x1b[7~", 0}}, {ext(pc::SCAN_HOME)}},
        {"End xterm", {{"\x1b[F", 0}}, {ext(pc::SCAN_END)}},
        {"End SS3", {{"\x1bOF", 0}}, {ext(pc::SCAN_END)}},
        {"End VT220/tmux", {{"\x1b[4~", 0}}, {ext(pc::SCAN_END)}},
        {"End rxvt", {{"\x1b[8~", 0}}, {ext(pc::SCAN_END)}},
        {"Ins", {{"\x1b[2~", 0}}, {ext(pc::SCAN_INS)}},
        {"Del", {{"\x1b[3~", 0}}, {ext(pc::SCAN_DEL)}},
        {"PgUp", {{"\x1b[5~", 0}}, {ext(pc::SCAN_PGUP)}},
        {"PgDn", {{"\x1b[6~", 0}}, {ext(pc::SCAN_PGDN)}},
        {"back tab", {{"\x1b[Z", 0}}, {ext(pc::SCAN_TAB)}},
        {"keypad Enter (application keypad)", {{"\x1bOM", 0}}, {DosKey{13, pc::SCAN_ENTER}}},
        {"keypad digit (application keypad)", {{"\x1bOr", 0}}, {ch('2')}},
        {"keys back to back",
         {{"\x1b[A\x1b[B\x1bOBx", 0}},
         {ext(pc::SCAN_UP), ext(pc::SCAN_DOWN), ext(pc::SCAN_DOWN), ch('x')}},
        {"mouse report is no key", {{"\x1b[<0;10;5M", 0}}, {}},
        {"unknown CSI is dropped whole", {{"\x1b[99zq", 0}}, {ch('q')}},
    });
}

// The numbers before '~' skip some values (F5 is 15, F6 is 17, F10 is 21, F11 is 23), so they
// cannot be computed from the key's number. In the Linux console form the second '[' must not end
// the sequence, or the letter after it would come out as typed.
TEST(KeyDecoder, FunctionKeysInXtermLinuxRxvtAndTmuxEncodings) {
    expectCases({
        {"F1 xterm", {{"\x1bOP", 0}}, {F(1)}},
        {"F2 xterm", {{"\x1bOQ", 0}}, {F(2)}},
        {"F3 xterm", {{"\x1bOR", 0}}, {F(3)}},
        {"F4 xterm", {{"\x1bOS", 0}}, {F(4)}},
        {"F1 rxvt/putty", {{"\x1b[11~", 0}}, {F(1)}},
        {"F4 rxvt/putty", {{"\x1b[14~", 0}}, {F(4)}},
        {"F1 linux", {{"\x1b[[A", 0}}, {F(1)}},
        {"F3 linux", {{"\x1b[[C", 0}}, {F(3)}},
        {"F5 linux", {{"\x1b[[E", 0}}, {F(5)}},
        {"F5", {{"\x1b[15~", 0}}, {F(5)}},
        {"F6", {{"\x1b[17~", 0}}, {F(6)}},
        {"F7", {{"\x1b[18~", 0}}, {F(7)}},
        {"F8", {{"\x1b[19~", 0}}, {F(8)}},
        {"F9", {{"\x1b[20~", 0}}, {F(9)}},
        {"F10", {{"\x1b[21~", 0}}, {F(10)}},
        {"F11, as a PC gives it: 0x85", {{"\x1b[23~", 0}}, {ext(0x85)}},
        {"F12: 0x86", {{"\x1b[24~", 0}}, {ext(0x86)}},
    });
}

TEST(KeyDecoder, EscAloneIsTheEscKeyOnlyAfterTheGapHasPassed) {
    KeyDecoder decoder;
    decoder.feed(0x1B, 1000);
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(decoder.deadlineMs().has_value());
    EXPECT_EQ(*decoder.deadlineMs(), 1000 + KeyDecoder::SEQUENCE_GAP_MS);
    decoder.poll(1000 + KeyDecoder::SEQUENCE_GAP_MS - 1);
    EXPECT_FALSE(decoder.hasKey()) << "24 ms after Esc it may still start a sequence";
    // The limit itself counts as passed: at 1024 the Esc is still pending, at 1025 it is a key.
    decoder.poll(1000 + KeyDecoder::SEQUENCE_GAP_MS);
    ASSERT_TRUE(decoder.hasKey());
    EXPECT_EQ(decoder.takeKey(), ESC);
    EXPECT_FALSE(decoder.hasKey());
    // With nothing pending there is no deadline to wait for.
    EXPECT_FALSE(decoder.deadlineMs().has_value());
}

TEST(KeyDecoder, ALongerGapForSlowLinks) {
    KeyDecoder decoder(100);
    decoder.feed(0x1B, 0);
    // The gap runs from the previous byte, not from Esc: 'B' at 198 is 198 ms after Esc but only
    // 99 ms after '[', so it still belongs to the sequence.
    decoder.feed('[', 99);
    decoder.feed('B', 198);
    decoder.poll(1000);
    ASSERT_TRUE(decoder.hasKey());
    EXPECT_EQ(decoder.takeKey(), ext(pc::SCAN_DOWN));
    // The same decoder goes on with later times; the finished sequence must leave nothing behind
    // that affects this Esc.
    decoder.feed(0x1B, 2000);
    decoder.poll(2099);
    EXPECT_FALSE(decoder.hasKey());
    decoder.poll(2100);
    ASSERT_TRUE(decoder.hasKey());
    EXPECT_EQ(decoder.takeKey(), ESC);
}

TEST(KeyDecoder, TheGapDecidesBetweenASequenceAndSeparateKeys) {
    const uint64_t gap = KeyDecoder::SEQUENCE_GAP_MS;
    // With a gap of 25 the first row's bytes come at 100, 124 and 148, one sequence although it
    // lasts longer than a gap. On a timeout, "Esc [" and "Esc O" can still be read as Alt with a
    // key, but "Esc [ 1 ;" matches no single key and is dropped whole.
    expectCases({
        {"bytes 24 ms apart are one sequence",
         {{"\x1b", 100}, {"[", 100 + gap - 1}, {"A", 100 + 2 * (gap - 1)}},
         {ext(pc::SCAN_UP)}},
        {"'[' 25 ms after Esc: Esc, then '[' and 'A' typed",
         {{"\x1b", 100}, {"[A", 100 + gap}},
         {ESC, ch('['), ch('A')}},
        {"'O' 25 ms after Esc", {{"\x1b", 100}, {"OP", 100 + gap}}, {ESC, ch('O'), ch('P')}},
        {"Esc then y typed apart", {{"\x1b", 100}, {"y", 400}}, {ESC, ch('y')}},
        {"Esc and a letter together is Alt with the letter", {{"\x1bx", 100}}, {ext(0x2D)}},
        {"Esc Esc together is Esc twice", {{"\x1b\x1b", 100}}, {ESC, ESC}},
        {"Esc Esc apart", {{"\x1b", 100}, {"\x1b", 100 + gap}}, {ESC, ESC}},
        {"Esc before a sequence is Alt with its key", {{"\x1b\x1b[A", 100}}, {ext(0x98)}},
        {"Esc [ together, timed out: Alt with [", {{"\x1b[", 100}}, {ext(0x1A)}},
        {"Esc O together, timed out: Alt with O", {{"\x1bO", 100}}, {ext(0x18)}},
        {"a sequence cut off after its parameters is dropped",
         {{"\x1b[1;", 100}, {"q", 200}},
         {ch('q')}},
    });
}

// Terminals send Alt with a key as Esc and the key at once; a PC gives such a key a code of its
// own (an extended key), so that a menu that knows only the plain key ignores it.
TEST(KeyDecoder, EscWithAKeyAtOnceIsThatKeyWithAlt) {
    // Some literals are split because a hex escape swallows every hex digit after it: "\x1b1"
    // would be one escape, not Esc and '1'. In a run of Escs only the last one before a key or
    // sequence is joined to it. The five Esc bytes before "[A" give three Esc keys; the fourth is
    // the Alt prefix and the fifth starts the sequence.
    expectCases({
        {"Alt-y", {{"\x1by", 0}}, {ext(0x15)}},
        {"Alt-Y (with Shift) is the same key", {{"\x1bY", 0}}, {ext(0x15)}},
        {"Alt-q and Alt-m", {{"\x1bq\x1bm", 0}}, {ext(0x10), ext(0x32)}},
        {"Alt with the digits, minus and equals",
         {{"\x1b"
           "1\x1b"
           "0\x1b-\x1b=",
           0}},
         {ext(0x78), ext(0x81), ext(0x82), ext(0x83)}},
        {"Alt with punctuation", {{"\x1b;\x1b/", 0}}, {ext(0x27), ext(0x35)}},
        {"Alt-Enter", {{"\x1b\r", 0}}, {ext(pc::SCAN_ENTER)}},
        {"Alt-Backspace", {{"\x1b\x7f", 0}}, {ext(pc::SCAN_BACKSPACE)}},
        {"Alt-Tab", {{"\x1b\t", 0}}, {ext(0xA5)}},
        {"Alt-Space is Space, as on a PC", {{"\x1b ", 0}}, {DosKey{' ', pc::SCAN_SPACE}}},
        {"Alt with a glyph is no key",
         {{"\x1b\xC3\xA9"
           "e",
           0}},
         {ch('e')}},
        // Nothing uses Alt with Esc: Esc Esc is Esc typed twice, the second with what follows.
        {"Esc, then Alt-y: no y to confirm a quit", {{"\x1b\x1by", 0}}, {ESC, ext(0x15)}},
        {"three Escs", {{"\x1b\x1b\x1b", 0}}, {ESC, ESC, ESC}},
        {"four Escs, then Alt-Up", {{"\x1b\x1b\x1b\x1b\x1b[A", 0}}, {ESC, ESC, ESC, ext(0x98)}},
        {"Esc Esc [ timed out: Esc, then Alt with [", {{"\x1b\x1b[", 0}}, {ESC, ext(0x1A)}},
        {"Esc Esc O timed out: Esc, then Alt with O", {{"\x1b\x1bO", 0}}, {ESC, ext(0x18)}},
        {"Esc before a sequence cut off is dropped with it", {{"\x1b\x1b[1;", 0}}, {}},
        {"Alt-F1 (rxvt)", {{"\x1b\x1bOP", 0}}, {ext(104)}},
        {"Alt-F5 (rxvt)", {{"\x1b\x1b[15~", 0}}, {ext(108)}},
        {"Alt-F1 (linux)", {{"\x1b\x1b[[A", 0}}, {ext(104)}},
        {"the key after Alt-y is plain", {{"\x1byy", 0}}, {ext(0x15), ch('y')}},
    });
}

// The Alt key is told from Esc typed before a key by the same gap as the sequences.
TEST(KeyDecoder, AltIsAKeyWithinTheGapAndEscThenTheKeyFromIt) {
    const uint64_t gap = KeyDecoder::SEQUENCE_GAP_MS;
    expectCases({
        {"y 24 ms after Esc: Alt-y", {{"\x1b", 100}, {"y", 100 + gap - 1}}, {ext(0x15)}},
        {"y 25 ms after Esc: Esc, then y", {{"\x1b", 100}, {"y", 100 + gap}}, {ESC, ch('y')}},
        {"Esc 24 ms after Esc: Esc twice", {{"\x1b", 100}, {"\x1b", 100 + gap - 1}}, {ESC, ESC}},
    });
    // The rows above see only the final result, so the moment Esc Esc is settled is checked by
    // hand.
    KeyDecoder decoder;
    decoder.feed("\x1b\x1b", 1000);
    EXPECT_EQ(*decoder.deadlineMs(), 1000 + gap);
    decoder.poll(1000 + gap - 1);
    EXPECT_FALSE(decoder.hasKey()) << "a sequence may still follow Esc Esc";
    decoder.poll(1000 + gap);
    ASSERT_TRUE(decoder.hasKey());
    EXPECT_EQ(decoder.takeKey(), ESC);
    // Both Escs come out of the same poll; the second does not wait for a gap of its own.
    ASSERT_TRUE(decoder.hasKey());
    EXPECT_EQ(decoder.takeKey(), ESC);
}

// Function and cursor keys with Shift, Ctrl or Alt have the PC's codes for them: Shift-F1 .. F10
// 84 .. 93, Ctrl 94 .. 103, Alt 104 .. 113, F11 and F12 with Shift 0x87 and 0x88, Ctrl 0x89 and
// 0x8A, Alt 0x8B and 0x8C; Ctrl and Alt with the cursor keys their own codes; Shift with a cursor
// key is the plain key, as on a PC.
TEST(KeyDecoder, ModifiedFunctionAndCursorKeysHaveThePcCodes) {
    // xterm's function keys: F1 .. F4 as SS3 or "CSI 1 ; m P", F5 .. F10 as "CSI n ; m ~".
    const char* const xtermF[][2] = {{"1;", "P"},  {"1;", "Q"},  {"1;", "R"},  {"1;", "S"},
                                     {"15;", "~"}, {"17;", "~"}, {"18;", "~"}, {"19;", "~"},
                                     {"20;", "~"}, {"21;", "~"}};
    std::vector<Case> cases;
    std::vector<std::string> names; // the cases point into these
    names.reserve(40);
    struct Modifier {
        const char* name;
        // xterm's modifier parameter is 1 plus a bit sum of Shift 1, Alt 2, Ctrl 4 and Meta 8, so
        // Ctrl-Shift is 1 + 4 + 1 = 6 and Ctrl-Alt is 1 + 4 + 2 = 7.
        int parameter;
        // The code of F1 with this modifier; F2 to F10 follow it one by one, so Ctrl-F3 is 94 + 2
        // = 96.
        int firstCode;
    };
    // The PC codes know one modifier at a time. Ctrl-Shift therefore expects the Ctrl codes and
    // Ctrl-Alt the Alt codes: Ctrl goes before Shift, and Alt before Ctrl.
    for (Modifier m : {Modifier{"Shift", 2, 84}, Modifier{"Ctrl", 5, 94}, Modifier{"Alt", 3, 104},
                       Modifier{"Ctrl-Shift", 6, 94}, Modifier{"Ctrl-Alt", 7, 104}}) {
        // Stops at 10, the size of xtermF; F11 and F12 have codes outside these runs and are
        // checked in the table further down.
        for (int n = 1; n <= 10; ++n) {
            // The parameter goes between the two halves: Ctrl-F5 is "15;" + "5" + "~", expected as
            // 94 + 4 = 98.
            std::string sequence =
                xtermF[n - 1][0] + std::to_string(m.parameter) + xtermF[n - 1][1];
            names.push_back(std::string(m.name) + "-F" + std::to_string(n));
            cases.push_back({names.back().c_str(),
                             {{std::string("\x1b[") + sequence, 0}},
                             {ext(uint8_t(m.firstCode + n - 1))}});
        }
    }
    expectCases(cases);
    // rxvt puts the modifier in the last byte instead: '^' for Ctrl and '$' for Shift in place of
    // '~'. Its numbers 25 to 34 already mean Shift with F3 to F10, so "34^" is Ctrl-Shift-F10, 94
    // + 9 = 103. Only the part of a parameter before ':' names the modifier, so "5:1" counts as 5.
    expectCases({
        {"Ctrl-F1 as SS3 with a modifier", {{"\x1bO5P", 0}}, {ext(94)}},
        {"Shift-F4 as SS3 with a modifier", {{"\x1bO2S", 0}}, {ext(87)}},
        {"Shift-F3 (rxvt, linux)", {{"\x1b[25~", 0}}, {ext(86)}},
        {"Shift-F10 (rxvt, linux)", {{"\x1b[34~", 0}}, {ext(93)}},
        {"Ctrl-F1 (rxvt)", {{"\x1b[11^", 0}}, {ext(94)}},
        {"Ctrl-Shift-F10 (rxvt)", {{"\x1b[34^", 0}}, {ext(103)}},
        {"Shift-F5 (rxvt)", {{"\x1b[15$", 0}}, {ext(88)}},
        {"Shift-F11", {{"\x1b[23;2~", 0}}, {ext(0x87)}},
        {"Ctrl-F12", {{"\x1b[24;5~", 0}}, {ext(0x8A)}},
        {"Alt-F11", {{"\x1b[23;3~", 0}}, {ext(0x8B)}},
        {"Alt-F12 (rxvt)", {{"\x1b\x1b[24~", 0}}, {ext(0x8C)}},
        {"Shift-F12 (rxvt)", {{"\x1b[24$", 0}}, {ext(0x88)}},
        {"Ctrl-F11 (rxvt)", {{"\x1b[23^", 0}}, {ext(0x89)}},
        {"Ctrl-Up", {{"\x1b[1;5A", 0}}, {ext(0x8D)}},
        {"Ctrl-Down", {{"\x1b[1;5B", 0}}, {ext(0x91)}},
        {"Ctrl-Right", {{"\x1b[1;5C", 0}}, {ext(0x74)}},
        {"Ctrl-Left", {{"\x1b[1;5D", 0}}, {ext(0x73)}},
        {"Ctrl-Home", {{"\x1b[1;5H", 0}}, {ext(0x77)}},
        {"Ctrl-End", {{"\x1b[1;5F", 0}}, {ext(0x75)}},
        {"Ctrl-PgUp", {{"\x1b[5;5~", 0}}, {ext(0x84)}},
        {"Ctrl-PgDn", {{"\x1b[6;5~", 0}}, {ext(0x76)}},
        {"Ctrl-Ins", {{"\x1b[2;5~", 0}}, {ext(0x92)}},
        {"Ctrl-Del", {{"\x1b[3;5~", 0}}, {ext(0x93)}},
        {"Alt-Up", {{"\x1b[1;3A", 0}}, {ext(0x98)}},
        {"Alt-Down", {{"\x1b[1;3B", 0}}, {ext(0xA0)}},
        {"Alt-PgUp", {{"\x1b[5;3~", 0}}, {ext(0x99)}},
        {"Alt-PgDn", {{"\x1b[6;3~", 0}}, {ext(0xA1)}},
        {"Meta counts as Alt", {{"\x1b[1;9A", 0}}, {ext(0x98)}},
        {"Ctrl-Up with an event sub-parameter", {{"\x1b[1;5:1A", 0}}, {ext(0x8D)}},
        {"Ctrl-Up (rxvt)", {{"\x1bOa", 0}}, {ext(0x8D)}},
        {"Ctrl-Home (rxvt)", {{"\x1b[7^", 0}}, {ext(0x77)}},
        {"Ctrl-PgDn (rxvt)", {{"\x1b[6^", 0}}, {ext(0x76)}},
        {"Shift-Up is Up", {{"\x1b[1;2A", 0}}, {ext(pc::SCAN_UP)}},
        {"Shift-Up (rxvt) is Up", {{"\x1b[a", 0}}, {ext(pc::SCAN_UP)}},
        {"Shift-Del is Del", {{"\x1b[3;2~", 0}}, {ext(pc::SCAN_DEL)}},
        {"Shift-PgDn is PgDn", {{"\x1b[6;2~", 0}}, {ext(pc::SCAN_PGDN)}},
        {"Ctrl-Shift-Tab", {{"\x1b[1;6Z", 0}}, {ext(0x94)}},
        {"a modifier of 1 is none", {{"\x1b[1;1A", 0}}, {ext(pc::SCAN_UP)}},
    });
}

TEST(KeyDecoder, Utf8InputBecomesCodePage437) {
    // The key gap does not apply inside a UTF-8 character: its last byte may come 500 ms later and
    // still complete it. Characters without a code, and malformed ones, give no key and no
    // substitute; "\xC0\xAF" would otherwise pass for '/'. A byte that breaks a character off is
    // not lost with it, so "\xC3z" still gives z.
    expectCases({
        {"e acute", {{"\xC3\xA9", 0}}, {glyph(130)}},
        {"a umlaut", {{"\xC3\xA4", 0}}, {glyph(132)}},
        {"pound sign", {{"\xC2\xA3", 0}}, {glyph(156)}},
        {"light shade", {{"\xE2\x96\x91", 0}}, {glyph(176)}},
        {"double box corner", {{"\xE2\x95\x94", 0}}, {glyph(201)}},
        {"greek alpha", {{"\xCE\xB1", 0}}, {glyph(224)}},
        {"no-break space", {{"\xC2\xA0", 0}}, {glyph(255)}},
        {"split over two reads", {{"\xE2\x96", 0}, {"\x92", 500}}, {glyph(177)}},
        {"euro sign has no code", {{"\xE2\x82\xAC", 0}}, {}},
        {"emoji has no code", {{"\xF0\x9F\x98\x80", 0}}, {}},
        {"overlong slash is refused", {{"\xC0\xAF", 0}}, {}},
        {"overlong three-byte form is refused", {{"\xE0\x80\xAF", 0}}, {}},
        {"surrogate is refused", {{"\xED\xA0\x80", 0}}, {}},
        {"broken sequence, then a letter", {{"\xC3z", 0}}, {ch('z')}},
        {"stray continuation byte", {{"\x80q", 0}}, {ch('q')}},
    });
}

TEST(KeyDecoder, ClearForgetsPendingBytesAndKeys) {
    KeyDecoder decoder;
    // Leaves both kinds of state behind: two finished keys waiting to be taken and a sequence that
    // has only begun.
    decoder.feed("ab\x1b[", 0);
    decoder.clear();
    EXPECT_FALSE(decoder.hasKey());
    EXPECT_FALSE(decoder.deadlineMs().has_value());
    // One millisecond later is well within the gap, so if "\x1b[" had survived clear() this would
    // complete it as Up instead of giving a plain A.
    decoder.feed("A", 1);
    // No poll is needed first: a plain letter with nothing pending before it is a key as soon as
    // it is fed.
    ASSERT_TRUE(decoder.hasKey());
    EXPECT_EQ(decoder.takeKey(), ch('A'));
}

} // namespace
