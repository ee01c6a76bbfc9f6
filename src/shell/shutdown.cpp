// Shutdown: put back the drive, directory, video mode, screen and cursor found at start-up.
#include "platform/dos/dos.h"
#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "shell/startup.h"
#include "ui/messages.h"

#include <cstddef>

namespace {

constexpr uint32_t ANIMATION_STEP_MS = 20;

} // namespace

void shutdown() {
    dos::selectDisk(uint8_t((startPath[0] & ~0x20) - 65));
    uint16_t failure = dos::changeDirectory(startPath);
    if (failure != dos::ERROR_NONE) {
        setErrorFromDos(failure);
        showMessage();
    }

    con::setVideoMode(startConsole.videoMode);
    con::setTextAttribute(startConsole.attribute);

    // Growing rectangles, each filled from the top of the saved screen re-flowed to its width;
    // one that does not fit the screen is not drawn.
    int x = startConsole.screenColumns / 2;
    int y = startConsole.screenRows / 2;
    int right = x + 2;
    int bottom = y + 2;
    while (y >= 1 && x >= 1) {
        pc::delayMs(ANIMATION_STEP_MS);
        con::restoreRect(x, y, right, bottom, startScreen);
        x -= 3;
        y -= 1;
        right += 3;
        bottom += 1;
    }

    // The whole screen, every cell in its place. startScreen holds at most 80 x 50 cells; should
    // the restored mode show fewer rows or columns than were saved, what fits comes back.
    int columns = startConsole.screenColumns < 80 ? startConsole.screenColumns : 80;
    int rows = startConsole.screenRows < 50 ? startConsole.screenRows : 50;
    if (!con::restoreRect(1, 1, columns, rows, startScreen)) {
        int fitColumns = columns < con::screenColumns() ? columns : con::screenColumns();
        int fitRows = rows < con::screenRows() ? rows : con::screenRows();
        for (int r = 1; r <= fitRows; ++r) {
            con::restoreRect(1, r, fitColumns, r,
                             startScreen + size_t(r - 1) * size_t(columns) * 2);
        }
    }

    con::setWindow(startConsole.windowLeft, startConsole.windowTop, startConsole.windowRight,
                   startConsole.windowBottom);
    con::gotoXY(startConsole.cursorX, startConsole.cursorY);
    bios::setCursorShape(startCursorShape);
    dos::terminate(0);
}
