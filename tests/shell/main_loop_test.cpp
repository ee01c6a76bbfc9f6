// The main loop: what each key does, the quit question and the information panel.
#include "shell_fixture.h"

#include "catalogue/arena.h"
#include "platform/pc/console.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pit.h"
#include "shell/startup.h"
#include "support/record_builder.h"
#include "tape/timing.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace shelltest {
namespace {

using test::ch;
using test::ESC;
using test::Key;

// The screen, the console's eleven fields and the catalogue positions.
struct ListState {
    // Taken before and after a key, two of these compare equal only if the key left no trace in
    // the picture, the window, cursor and colours, or the list position.
    Screen screen;
    // Held as raw bytes so that the defaulted comparison covers the whole console state without
    // naming its fields.
    std::array<uint8_t, sizeof(ConsoleState)> console{};
    uint16_t endMarker = 0;
    uint16_t currentRecord = 0;
    bool operator==(const ListState&) const = default;

    static ListState take() {
        // The members have the same names as the catalogue's globals, so the globals need the
        // leading colons.
        ListState s{Screen::take(), {}, ::endMarker, ::currentRecord};
        ConsoleState state;
        con::captureState(state);
        std::memcpy(s.console.data(), &state, sizeof state);
        return s;
    }
};

// Three records of 3, 2 and 8 paragraphs, none marked but the middle one.
void appendThreeRecords() {
    // The sizes add up to 13 paragraphs, or 208 bytes, which the information and save tests below
    // rely on. Nothing is relinked or redrawn here; the key pressed next has to bring the list to
    // the screen.
    test::appendRecord(test::headerOf(0, "HELLO", 100, 10, 100));
    test::appendRecord(test::blockOf(0xFF, {1, 2, 3}), 0xFF);
    test::appendRecord(test::blockOf(0xFF, test::Bytes(98, 0x55)));
}

TEST_F(ShellTest, OnAnEmptyCatalogueNoKeyChangesAnything) {
    const std::vector<Key> keys = {test::ENTER, ch('+'),    ch('-'),     test::UP,    test::DOWN,
                                   test::PGUP,  test::PGDN, test::F(2),  test::F(4),  test::F(5),
                                   test::F(6),  test::F(8), test::F(9),  test::F(10), test::HOME,
                                   test::END,   test::LEFT, test::RIGHT, test::INS,   test::DEL,
                                   ch('T'),     ch('t'),    ch('x'),     ch(' ')};
    press(ch(' '));
    // Filled in by the first callback and read by the later ones, all of which run inside run();
    // the captured pointer gives them one common object.
    auto before = std::make_shared<ListState>();
    whenWaiting([this, before, &keys] {
        *before = ListState::take();
        // Starts the chain: each callback below checks the key pressed by the one before it and
        // then presses the next.
        press(keys[0]);
    });
    for (size_t i = 0; i < keys.size(); ++i) {
        whenWaiting([this, before, &keys, i] {
            SCOPED_TRACE("after key " + std::to_string(i));
            EXPECT_TRUE(ListState::take() == *before) << firstDifference(before->screen);
            // T flips the tape speed and shows nothing.
            EXPECT_EQ(turboMode, keys[i].character == 'T' ? 0xFF : 0x00);
            if (i + 1 < keys.size()) {
                press(keys[i + 1]);
            } else {
                // After the last key the program is made to quit, since run() needs it to end.
                press({ESC, ch('y')});
            }
        });
    }
    EXPECT_EQ(run(), 0);
}

TEST_F(ShellTest, F11AndF12ClickAndChangeNothing) {
    press(ch(' '));
    auto before = std::make_shared<ListState>();
    whenWaiting([this] {
        appendThreeRecords();
        press({test::DOWN, ch('+')}); // the list drawn, the cursor on the second record
    });
    whenWaiting([this, before] {
        *before = ListState::take();
        // Drops the clicks of the keys pressed so far, so that exactly one tone is left for the
        // next key.
        pc::clearSpeakerTones();
        press(test::F(11));
    });
    // F11 was already pressed above, so the first round checks it and presses F12, and the second
    // checks F12 and quits.
    for (Key key : {test::F(11), test::F(12)}) {
        whenWaiting([this, before, key] {
            SCOPED_TRACE(int(key.scanCode));
            EXPECT_TRUE(ListState::take() == *before) << firstDifference(before->screen);
            ASSERT_EQ(pc::speakerTones().size(), 1u) << "the key's click";
            // The timer's 1193181 Hz input divided by the wanted 5000 Hz gives 238 in whole
            // numbers, the divisor the speaker is loaded with.
            EXPECT_EQ(pc::speakerTones()[0].divisor, 1193181u / 5000u);
            pc::clearSpeakerTones();
            if (key.scanCode == pc::SCAN_F11) {
                press(test::F(12));
            } else {
                press({ESC, ch('y')});
            }
        });
    }
    EXPECT_EQ(run(), 0);
}

TEST_F(ShellTest, TheQuitQuestionWaitsForItsAnswerKeys) {
    press(ch(' '));
    auto before = std::make_shared<ListState>();
    auto expectQuestion = [] {
        EXPECT_TRUE(cellsAre(28, 9, "      QUIT  TO DOS .", 28));
        EXPECT_TRUE(cellsAre(28, 15, "Are you sure ? ", 31));
    };
    whenWaiting([this, before] {
        *before = ListState::take();
        press(ESC);
    });
    whenWaiting([this, expectQuestion] {
        expectQuestion();
        // None of these is an answer. They are read one after another, and the next callback runs
        // only when the question has used them all up and waits again.
        press({ch('x'), ch('1'), test::F(1), test::ENTER, ch(' ')});
    });
    // Each refusal must bring back the exact screen and position. The ESC that follows opens the
    // question again, so every round, and the final 'Y', starts with it open.
    for (Key no : {ESC, ch('n'), ch('N')}) {
        whenWaiting([this, expectQuestion, no] {
            expectQuestion(); // the other keys left it open
            press(no);
        });
        whenWaiting([this, before] {
            EXPECT_TRUE(ListState::take() == *before) << firstDifference(before->screen);
            press(ESC);
        });
    }
    whenWaiting([this] { press(ch('Y')); });
    EXPECT_EQ(run(), 0);
}

struct InformationCase {
    const char* name;
    bool withRecords;
};

TEST_F(ShellTest, TheInformationPanelShowsTheCurrentCounts) {
    for (InformationCase c : {InformationCase{"empty", false}, InformationCase{"after +", true}}) {
        SCOPED_TRACE(c.name);
        // run() goes through start-up to exit, so each case needs a machine of its own.
        resetWith(config);
        press(ch(' '));
        auto before = std::make_shared<ListState>();
        whenWaiting([this, c] {
            if (c.withRecords) {
                appendThreeRecords();
                press(ch('+')); // marks every record without relinking
            }
            press(test::F(7));
        });
        whenWaiting([this, c] {
            // Before the panel closes, its six lines on window rows 5 to 10.
            unsigned long size = 16UL * (arenaLimit - arenaStart);
            // The three records take 3 + 2 + 8 = 13 paragraphs, so 208 bytes are used and the free
            // figure drops by 208.
            unsigned long used = c.withRecords ? 16UL * 13 : 0;
            // In the order of the panel's lines. As '+' marks all three records, the selected
            // figures equal the totals.
            const unsigned long values[] = {size, size - used, c.withRecords ? 3UL : 0UL,
                                            used, used,        c.withRecords ? 3UL : 0UL};
            const char* labels[] = {"Memory size    : ", "Free memory    : ", "Nambe file     : ",
                                    "File's memory  : ", "Selected memory: ", "Selected files : "};
            for (int line = 0; line < 6; ++line) {
                char want[64];
                int length =
                    std::snprintf(want, sizeof want, "      %s%lu", labels[line], values[line]);
                EXPECT_TRUE(cellsAre(22, 12 + line, want, 31));
                // The cell after the number must be blank, or a longer number that merely begins
                // with the right digits, such as 2080 for 208, would pass.
                EXPECT_EQ(charAt(22 + length, 12 + line), ' ');
            }
            EXPECT_TRUE(cellsAre(28, 9, "  INFORMATION OF FILE.", 28));
            press(ch('q'));
        });
        whenWaiting([this, before] {
            *before = ListState::take();
            press(test::F(7));
        });
        whenWaiting([this] { press(ESC); }); // any key closes it
        whenWaiting([this, before] {
            EXPECT_TRUE(ListState::take() == *before) << firstDifference(before->screen);
            press({ESC, ch('y')});
        });
        EXPECT_EQ(run(), 0);
    }
}

TEST_F(ShellTest, DeleteAnsweredNoRedrawsTheListFromItsFirstRecord) {
    press(ch(' '));
    uint16_t end = 0;
    whenWaiting([this, &end] {
        appendThreeRecords();
        end = endMarker;
        // Two steps down put the cursor on the third record, so the return to the first one after
        // the refusal can be seen.
        press({ch('+'), test::DOWN, test::DOWN, test::F(5)});
    });
    whenWaiting([this] {
        EXPECT_TRUE(cellsAre(28, 9, "     DELETE FILE .", 28));
        press(ch('N'));
    });
    whenWaiting([this, &end] {
        EXPECT_EQ(endMarker, end);
        EXPECT_EQ(currentRecord, arenaStart);
        EXPECT_TRUE(cellsAre(7, 13, "Program", 30)); // the first record, marked, under the cursor
        EXPECT_TRUE(cellsAre(7, 14, "Bytes", 126));
        // Steps forward by each record's own length, so it ends exactly on the end marker, which
        // itself is not checked.
        for (uint16_t r = arenaStart; r != endMarker; r = uint16_t(r + recordParagraphs(r))) {
            EXPECT_EQ(recordMark(r), 0xFF);
        }
        press({ESC, ch('y')});
    });
    EXPECT_EQ(run(), 0);
}

TEST_F(ShellTest, SavedBlocksLoadBackBehindTheOnesThatStayed) {
    // Has to exist before run() and outlive it, because the block file is written to and read from
    // this temporary tree.
    DriveTrees trees;
    press(ch(' '));
    uint16_t first = 0;
    whenWaiting([this, &first] {
        appendThreeRecords();
        first = arenaStart;
        press(ch('+'));
        press(test::F(2));
    });
    whenWaiting([this] { // the name of the new block file
        type("DEMO.BLK");
        press(test::ENTER);
    });
    whenWaiting([this, &trees, &first] {
        // Save relinked and redrew from the kept record; the saved records lost their marks.
        EXPECT_EQ(std::filesystem::file_size(trees.base / "c" / "GAMES" / "DEMO.BLK"), 13u * 16);
        EXPECT_EQ(currentRecord, first);
        EXPECT_TRUE(cellsAre(7, 13, "Program", 31));
        // The cursor goes to the second record before loading, so that the position kept across
        // the load is not simply the first.
        press({test::DOWN, test::F(1), ch('I')});
        type("DEMO.BLK");
        press(test::ENTER);
    });
    whenWaiting([this] { press(ch('A')); }); // all of the file
    whenWaiting([this, &first] {
        EXPECT_EQ(recordCount, 6);
        // The 13 paragraphs that stayed plus the 13 loaded behind them.
        EXPECT_EQ(endMarker, first + 26);
        EXPECT_EQ(recordMark(endMarker), 0xFF);
        EXPECT_EQ(recordParagraphs(endMarker), 0);
        // Back links relinked: stepping back from the end marker reaches every record.
        std::vector<uint8_t> marksBackwards;
        for (uint16_t r = endMarker; r != first;) {
            r = uint16_t(r - recordPrevParagraphs(r));
            marksBackwards.push_back(recordMark(r));
        }
        // Read from the end: the three loaded records are marked, and the three that stayed lost
        // their marks when they were saved.
        EXPECT_EQ(marksBackwards, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0, 0, 0}));
        // The list is drawn again from the record that was under the cursor.
        EXPECT_EQ(currentRecord, first + 3);
        EXPECT_TRUE(cellsAre(7, 13, "Bytes", 31));
        press({ESC, ch('y')});
    });
    EXPECT_EQ(run(), 0);
}

} // namespace
} // namespace shelltest
