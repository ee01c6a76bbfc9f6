/*
 * Calls hardErrorHandler directly with an error code and an info word and checks the dialog's text
 * and the answer returned: 0 for ignore, 1 for retry, 3 for abort. The handler blocks for a key
 * and has restored the screen by the time it returns, so the dialog's cells are checked in a
 * callback that runs during the wait. The character-device case does not wait, so there the check
 * runs from the first alarm tone.
 */
#include "ui/hard_error.h"

#include "platform/pc/keyboard.h"
#include "platform/pc/pit.h"
#include "ui/keys.h"
#include "ui/panels.h"
#include "ui_fixture.h"

#include <functional>
#include <string>

namespace {

using test::PcTest;
using uitest::Snapshot;

// Bits of the info word: bit 8 marks a write, bits 9 and 10 give the disk area, bit 15 marks a
// character device, and the low bits give the drive, with 0 for A. A write to the FAT of drive B
// is 0x0100 | 0x0001 | 0x0200 = 0x0301.
constexpr uint16_t WRITING = 0x0100;
constexpr uint16_t AREA_FAT = 1 << 9;
constexpr uint16_t AREA_DATA = 3 << 9;
constexpr uint16_t CHARACTER_DEVICE = 0x8000;

class HardErrorTest : public PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        uitest::fillBusyScreen();
    }

    // Call it only while the dialog is open. The pieces meet without gaps from column 28 to 64:
    // (R) fills 35 to 37, so its word goes on at 38.
    void expectChoiceLine() {
        EXPECT_TRUE(cellsAre(28, 13, "       ", 74));
        EXPECT_TRUE(cellsAre(35, 13, "(R)", 74));
        EXPECT_TRUE(cellsAre(38, 13, "etry ", 79));
        EXPECT_TRUE(cellsAre(43, 13, "(I)", 74));
        EXPECT_TRUE(cellsAre(46, 13, "gnore ", 79));
        EXPECT_TRUE(cellsAre(52, 13, "(A)", 74));
        EXPECT_TRUE(cellsAre(55, 13, "bort", 79));
        EXPECT_TRUE(cellsAre(59, 13, "      ", 199));
    }
};

TEST_F(HardErrorTest, DriveNotReadyOnARead) {
    Snapshot before = Snapshot::take();
    whenWaiting([this] {
        EXPECT_TRUE(cellsAre(26, 5, "\xC9\xCD", 199));
        EXPECT_TRUE(cellsAre(34, 7, "    Drive not ready.", 79));
        EXPECT_TRUE(cellsAre(34, 9, "Read error disk on : A", 79));
        EXPECT_TRUE(cellsAre(34, 10, "Area of disk : Data.", 79));
        expectChoiceLine();
        EXPECT_EQ(pc::speakerTones().size(), 9u) << "the alarm sounds before the choice";
        press(test::ch('r'));
    });
    EXPECT_EQ(hardErrorHandler(2, AREA_DATA), 1);
    EXPECT_TRUE(Snapshot::take() == before);
    EXPECT_EQ(frameAttribute, 199);
    EXPECT_EQ(lastKey, 'r');
}

TEST_F(HardErrorTest, WriteProtectedDiskInB) {
    whenWaiting([this] {
        EXPECT_TRUE(cellsAre(34, 7, "Disk write - protected.", 79));
        EXPECT_TRUE(cellsAre(34, 9, "Write error disk on : B", 79));
        EXPECT_TRUE(cellsAre(34, 10, "Area of disk : FAT", 79));
        expectChoiceLine();
        press(test::ESC);
    });
    EXPECT_EQ(hardErrorHandler(0, WRITING | 0x0001 | AREA_FAT), 3);
}

TEST_F(HardErrorTest, AreasAndUnknownCodes) {
    struct Case {
        uint16_t code;
        uint16_t info;
        const char* text;
        const char* area;
    };
    // Codes 13 and 15 both get the unknown text, while the area still comes from the info word
    // alone.
    const Case cases[] = {
        {5, 0x0000, "Bad request structure lenght.", "Area of disk : System files."},
        {12, 2 << 9, "    General failure.", "Area of disk : Directories."},
        {13, AREA_DATA, "    Unknown error.", "Area of disk : Data."},
        {0x0F, 0x0000, "    Unknown error.", "Area of disk : System files."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        whenWaiting([&] {
            EXPECT_TRUE(cellsAre(34, 7, c.text, 79));
            EXPECT_TRUE(cellsAre(34, 10, c.area, 79));
            expectChoiceLine();
            press(test::ch('I'));
        });
        EXPECT_EQ(hardErrorHandler(c.code, c.info), 0);
    }
}

TEST_F(HardErrorTest, OnlyTheAnswerKeysEndTheDialog) {
    struct Case {
        test::Key key;
        int answer;
    };
    const Case cases[] = {
        {test::ch('R'), 1}, {test::ch('r'), 1}, {test::ch('I'), 0}, {test::ch('i'), 0},
        {test::ch('A'), 3}, {test::ch('a'), 3}, {test::ESC, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.key.character));
        Snapshot before = Snapshot::take();
        // Five keys that are no answer come first; each must be read and dropped, so the queue is
        // empty once the last key ends the dialog.
        press({test::ch('x'), test::ENTER, test::F(1), test::ch('y'), test::ch('\x03'), c.key});
        EXPECT_EQ(hardErrorHandler(2, 0), c.answer);
        EXPECT_EQ(pc::queuedKeys(), 0u);
        EXPECT_TRUE(Snapshot::take() == before);
    }
}

// Sees the screen while the alarm sounds.
class ScreenAtTone : public pc::SpeakerSink {
  public:
    std::function<void()> check;
    unsigned tones = 0;
    void toneOn(uint32_t) override {
        if (tones++ == 0 && check) {
            check();
        }
    }
    void toneOff() override {}
};

TEST_F(HardErrorTest, CharacterDeviceErrorClosesAtOnceAndFails) {
    Snapshot before = Snapshot::take();
    ScreenAtTone sink;
    sink.check = [] { EXPECT_TRUE(cellsAre(34, 7, "  Printed out of paper.", 79)); };
    pc::setSpeakerSink(&sink);
    // If the handler read this key, it would return 1 for retry; 3 with the key still queued shows
    // that it did not ask.
    press(test::ch('r'));
    EXPECT_EQ(hardErrorHandler(9, CHARACTER_DEVICE | WRITING), 3);
    // The sink is a local, so the speaker must drop its pointer before the test returns.
    pc::setSpeakerSink(nullptr);
    EXPECT_EQ(sink.tones, 9u);
    EXPECT_EQ(pc::queuedKeys(), 1u) << "no key is read";
    EXPECT_EQ(frontEnd.waits, 0u);
    EXPECT_TRUE(Snapshot::take() == before);
}

TEST_F(HardErrorTest, BreakHandlerContinues) {
    EXPECT_EQ(breakHandler(), 1);
}

} // namespace
