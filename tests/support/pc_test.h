// The test fixture every test of the program uses: a freshly reset virtual PC and freshly reset
// parts, keys to queue, callbacks for the moments the program waits for a key, and screen reads.
#pragma once

#include "platform/machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace test {

// A key as the keyboard delivers it: a character, or (character 0) an extended key's scan code.
struct Key {
    uint8_t character;
    uint8_t scanCode;
};
Key ch(char c);        // an ordinary key
Key ext(uint8_t scan); // an extended key (pc::SCAN_F1, pc::SCAN_UP, ...)
extern const Key ENTER, ESC, BACKSPACE, TAB, UP, DOWN, LEFT, RIGHT, PGUP, PGDN, HOME, END, INS, DEL;
Key F(int n); // F1 .. F12

// The front end of a test: queued keys go to the program as it reads them; when it waits with
// nothing queued, the next callback runs (it may look at the screen and queue more keys); with no
// callback left, the wait throws pc::KeyWaitStarved.
class TestFrontEnd : public pc::FrontEnd {
  public:
    void waitForKey() override;
    std::deque<std::function<void()>> onWait;
    unsigned waits = 0;
};

class PcTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Resets again with another configuration (free memory, port base, ...).
    void resetWith(const pc::MachineConfig& config);

    void press(Key key);
    void press(std::initializer_list<Key> keys);
    void type(const std::string& text);
    // When the program next waits for a key with none queued, run this.
    void whenWaiting(std::function<void()> callback);

    // Screen reads, 1-based screen coordinates.
    static uint8_t charAt(int column, int row);
    static uint8_t attrAt(int column, int row);
    // Text of columns [from, to] of a row, as UTF-8 of the code page 437 glyphs.
    static std::string text(int row, int from = 1, int to = 80);
    // Characters of a row as raw code page 437 bytes.
    static std::string bytes(int row, int from = 1, int to = 80);
    static std::string screen();
    // Expects that the cells [column, column + text.size()) of the row hold these raw bytes,
    // all in this attribute.
    static ::testing::AssertionResult cellsAre(int column, int row, const std::string& rawText,
                                               uint8_t attribute);

    pc::MachineConfig config;
    TestFrontEnd frontEnd;
};

} // namespace test
