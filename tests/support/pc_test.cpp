/*
 * Connects a test to the virtual PC from both ends: keys go into its keyboard queue, and screen
 * cells are read back through the console. When the program waits for a key, the front end runs
 * the next stored callback, which may inspect the screen and queue keys. A wait that nothing can
 * satisfy throws, so a test ends instead of hanging. resetWith must come before keys and callbacks
 * are queued, because it clears the callbacks and resets the machine.
 */
#include "support/pc_test.h"

#include "platform/pc/console.h"
#include "platform/pc/cp437.h"
#include "platform/pc/keyboard.h"
#include "shell/reset.h"

#include <sstream>

namespace test {

Key ch(char c) {
    return Key{uint8_t(c), pc::scanCodeForCharacter(uint8_t(c))};
}
Key ext(uint8_t scan) {
    return Key{0, scan};
}
Key F(int n) {
    // F1 to F10 have consecutive scan codes, so F(3) is SCAN_F1 + 2; F11 and F12 lie outside that
    // run.
    return ext(n <= 10 ? uint8_t(pc::SCAN_F1 + n - 1) : n == 11 ? pc::SCAN_F11 : pc::SCAN_F12);
}

const Key ENTER{13, pc::SCAN_ENTER};
const Key ESC{27, pc::SCAN_ESC};
const Key BACKSPACE{8, pc::SCAN_BACKSPACE};
const Key TAB{9, pc::SCAN_TAB};
const Key UP = ext(pc::SCAN_UP);
const Key DOWN = ext(pc::SCAN_DOWN);
const Key LEFT = ext(pc::SCAN_LEFT);
const Key RIGHT = ext(pc::SCAN_RIGHT);
const Key PGUP = ext(pc::SCAN_PGUP);
const Key PGDN = ext(pc::SCAN_PGDN);
const Key HOME = ext(pc::SCAN_HOME);
const Key END = ext(pc::SCAN_END);
const Key INS = ext(pc::SCAN_INS);
const Key DEL = ext(pc::SCAN_DEL);

void TestFrontEnd::waitForKey() {
    ++waits;
    if (onWait.empty()) {
        throw pc::KeyWaitStarved{};
    }
    // The callback leaves the queue before it runs, so it can add further callbacks, and the check
    // after it sees only those still to come.
    auto callback = std::move(onWait.front());
    onWait.pop_front();
    callback();
    if (!pc::keyAvailable() && onWait.empty()) {
        throw pc::KeyWaitStarved{};
    }
}

void PcTest::SetUp() {
    config.realTimeDelays = false;
    resetWith(config);
}

void PcTest::TearDown() {
    // The front end is a member of the fixture and dies with it, so the machine must not keep the
    // pointer.
    pc::setFrontEnd(nullptr);
}

void PcTest::resetWith(const pc::MachineConfig& newConfig) {
    config = newConfig;
    pc::resetMachine(config);
    resetAllParts();
    frontEnd.onWait.clear();
    frontEnd.waits = 0;
    // This also puts the fixture's front end back if a test had set its own.
    pc::setFrontEnd(&frontEnd);
}

void PcTest::press(Key key) {
    pc::pressKey(key.character, key.scanCode, 0);
}
void PcTest::press(std::initializer_list<Key> keys) {
    for (const Key& k : keys) {
        press(k);
    }
}
void PcTest::type(const std::string& text) {
    for (char c : text) {
        press(ch(c));
    }
}
void PcTest::whenWaiting(std::function<void()> callback) {
    frontEnd.onWait.push_back(std::move(callback));
}

uint8_t PcTest::charAt(int column, int row) {
    return con::cellCharacter(column, row);
}
uint8_t PcTest::attrAt(int column, int row) {
    return con::cellAttribute(column, row);
}

std::string PcTest::text(int row, int from, int to) {
    std::string out;
    for (int c = from; c <= to; ++c) {
        // A glyph can take several UTF-8 bytes, so an offset in this string is not a column;
        // bytes() keeps one byte per cell.
        pc::appendUtf8(out, pc::cp437ToUnicode(con::cellCharacter(c, row)));
    }
    return out;
}

std::string PcTest::bytes(int row, int from, int to) {
    std::string out;
    for (int c = from; c <= to; ++c) {
        out += char(con::cellCharacter(c, row));
    }
    return out;
}

std::string PcTest::screen() {
    return con::screenText();
}

::testing::AssertionResult PcTest::cellsAre(int column, int row, const std::string& rawText,
                                            uint8_t attribute) {
    for (size_t i = 0; i < rawText.size(); ++i) {
        int c = column + int(i);
        uint8_t wantChar = uint8_t(rawText[i]);
        // The first cell that differs in character or attribute ends the comparison, and the
        // message adds the whole screen.
        if (charAt(c, row) != wantChar || attrAt(c, row) != attribute) {
            std::ostringstream why;
            why << "cell (" << c << ", " << row << ") holds character " << int(charAt(c, row))
                << " in attribute " << int(attrAt(c, row)) << ", expected " << int(wantChar)
                << " in " << int(attribute) << "\nrow " << row << ": " << text(row) << "\n"
                << screen();
            return ::testing::AssertionFailure() << why.str();
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace test
