// Start-up: record the PC's state, install the handlers, the opening screens and the main screen.
#include "shell/startup.h"

#include "catalogue/arena.h"
#include "catalogue/describe.h"
#include "catalogue/list_view.h"
#include "platform/dos/dos.h"
#include "platform/pc/bios.h"
#include "platform/pc/console.h"
#include "platform/pc/memory.h"
#include "tape/timing.h"
#include "ui/hard_error.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/panels.h"

#include <cstring>

namespace {

constexpr uint16_t HIDDEN_CURSOR = 0x2020;
constexpr uint8_t KEY_ESC = 27;
constexpr uint8_t OPENING_ATTRIBUTE = 23;
constexpr uint8_t MENU_ATTRIBUTE = 127;
constexpr uint8_t KEY_NAME_ATTRIBUTE = 124;
constexpr uint8_t LIST_HEADER_ATTRIBUTE = 116;
constexpr uint8_t DARK_SHADE = 178;

struct Caption {
    uint8_t column;
    uint8_t row;
    const char* text;
    uint8_t attribute;
};

// The key menu, piece by piece; the pieces of one row follow each other directly. The Enter-key
// caption is drawn from three characters of its own (see drawMainScreen).
constexpr Caption MENU_CAPTIONS[] = {
    {6, 3, "ESC", KEY_NAME_ATTRIBUTE},
    {9, 3, "-Exit", MENU_ATTRIBUTE},
    {14, 3, "    F1", KEY_NAME_ATTRIBUTE},
    {20, 3, "-load from disk", MENU_ATTRIBUTE},
    {35, 3, " F2", KEY_NAME_ATTRIBUTE},
    {38, 3, "-save to disk", MENU_ATTRIBUTE},
    {51, 3, " F3", KEY_NAME_ATTRIBUTE},
    {54, 3, "-load from tape\r\n", MENU_ATTRIBUTE},
    {6, 4, "            F4", KEY_NAME_ATTRIBUTE},
    {20, 4, "-save to tape", MENU_ATTRIBUTE},
    {33, 4, " F5", KEY_NAME_ATTRIBUTE},
    {36, 4, "-delete", MENU_ATTRIBUTE},
    {43, 4, " F6", KEY_NAME_ATTRIBUTE},
    {46, 4, "-verivy", MENU_ATTRIBUTE},
    {53, 4, nullptr, KEY_NAME_ATTRIBUTE}, // " <Enter symbol> "
    {58, 4, "-selected file ", MENU_ATTRIBUTE},
    {18, 5, "F7", KEY_NAME_ATTRIBUTE},
    {20, 5, "-get info ", MENU_ATTRIBUTE},
    {30, 5, " F8", KEY_NAME_ATTRIBUTE},
    {33, 5, "-print directory", MENU_ATTRIBUTE},
};

// The whole start-up screen goes into startScreen in its own mode. The copy holds at most
// 80 x 50 cells; a larger screen (which this PC's adapter cannot show) keeps its top-left part.
void captureStartScreen() {
    for (size_t i = 0; i < sizeof startScreen; i += 2) {
        startScreen[i] = ' ';
        startScreen[i + 1] = 0;
    }
    con::captureState(startConsole);
    int columns = startConsole.screenColumns < 80 ? startConsole.screenColumns : 80;
    int rows = startConsole.screenRows < 50 ? startConsole.screenRows : 50;
    con::saveRect(1, 1, columns, rows, startScreen);
}

void openingAnimation() {
    frameAttribute = OPENING_ATTRIBUTE;
    for (int k = 0; k < 12; ++k) {
        drawFrame(39 - 3 * k, 12 - k, 41 + 3 * k, 14 + k);
    }
    drawFrame(1, 1, 80, 25);
    buildFrame(79, 24, DARK_SHADE, DARK_SHADE, DARK_SHADE, DARK_SHADE, DARK_SHADE, DARK_SHADE,
               DARK_SHADE);
    con::restoreRect(1, 1, 80, 25, frameBuffer);
}

void splashPanel() {
    frameAttribute = MENU_ATTRIBUTE;
    con::setTextAttribute(MENU_ATTRIBUTE);
    openWorkPanel();
    con::putString("\r\n\r\n      Korvin V2.0");
    con::putString("\r\n\r\n      of Sincleir ZX SPECTRUM .");
    readKey();
    if (lastKey == KEY_ESC) {
        shutdown();
    }
    closeWorkPanel();
}

} // namespace

void getCurrentPath(char* buffer) {
    buffer[0] = char(dos::getCurrentDrive() + 65);
    buffer[1] = ':';
    buffer[2] = '\\';
    // DOS writes at most 64 bytes, its terminating zero included.
    if (dos::getCurrentDirectory(0, buffer + 3) != dos::ERROR_NONE) {
        buffer[3] = 0;
    }
}

void drawMainScreen() {
    frameAttribute = MENU_ATTRIBUTE;
    drawShadowedFrame(4, 1, 76, 7);
    for (const Caption& caption : MENU_CAPTIONS) {
        con::gotoXY(caption.column, caption.row);
        con::setTextAttribute(caption.attribute == MENU_ATTRIBUTE ? frameAttribute
                                                                  : caption.attribute);
        if (caption.text != nullptr) {
            con::putString(caption.text);
        } else {
            con::printFormatted(" %c%c%c ", 17, 196, 217);
        }
    }
    drawShadowedFrame(4, 9, 76, 23);
    con::gotoXY(9, 11);
    con::setTextAttribute(LIST_HEADER_ATTRIBUTE);
    printListHeader();
    con::setWindow(6, 13, 75, 22);
}

void startUp() {
    startCursorShape = bios::getCursorShape();
    bios::setCursorShape(HIDDEN_CURSOR);
    con::setDirectVideo(true);
    turboMode = 0x00;

    dos::setBreakHandler(breakHandler);
    dos::setBreakChecking(true);
    dos::setCriticalErrorHandler(hardErrorHandler);

    // The first parallel port carries the tape signal. A base of 0 means there is none; the tape
    // commands then refuse to run (tapePortPresent).
    captureParallelPort();

    getCurrentPath(startPath);
    captureStartScreen();

    con::setVideoMode(3);
    con::setWindow(1, 1, 80, 25);
    openingAnimation();
    splashPanel();
    drawMainScreen();

    // An arena without a paragraph for the end marker is no arena either.
    if (!allocateArena() || arenaLimit <= arenaStart) {
        // Without the arena there is no catalogue to work on: say so and leave the way the
        // user leaves, with the PC put back as it was found.
        if (errorCode <= 0) {
            errorCode = 8;
        }
        showMessage();
        shutdown();
    }
    relinkCatalogue();
    redrawList();
    runMainLoop();
}
