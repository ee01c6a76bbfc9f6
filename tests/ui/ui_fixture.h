// What the dialog kit's tests share: a busy screen to open panels over, and a snapshot of the
// screen and the console state to compare before and after.
#pragma once

#include "platform/pc/console.h"
#include "support/pc_test.h"

#include <array>
#include <cstdint>

namespace uitest {

struct Snapshot {
    std::array<uint8_t, 80 * 25 * 2> cells{};
    int windowLeft = 0, windowTop = 0, windowRight = 0, windowBottom = 0;
    int cursorX = 0, cursorY = 0;
    uint8_t attribute = 0;

    static Snapshot take() {
        Snapshot s;
        con::saveRect(1, 1, 80, 25, s.cells.data());
        ConsoleState state;
        con::captureState(state);
        s.windowLeft = state.windowLeft;
        s.windowTop = state.windowTop;
        s.windowRight = state.windowRight;
        s.windowBottom = state.windowBottom;
        s.cursorX = con::whereX();
        s.cursorY = con::whereY();
        s.attribute = con::textAttribute();
        return s;
    }
    bool operator==(const Snapshot&) const = default;
};

// 80 x 25 text with a different character and attribute in every cell, then a small window with
// the cursor inside it and an unusual attribute: what a caller might have when a panel opens.
inline void fillBusyScreen() {
    con::setVideoMode(3);
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            con::setWindow(column, row, column, row);
            con::setTextAttribute(uint8_t(0x10 + (row * 7 + column) % 0x60));
            con::putChar(uint8_t('!' + (row * 3 + column) % 90));
        }
    }
    con::setWindow(3, 4, 70, 22);
    con::gotoXY(5, 6);
    con::setTextAttribute(0x3E);
}

} // namespace uitest
