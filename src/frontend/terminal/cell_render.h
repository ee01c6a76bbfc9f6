// How a cell of the PC's text screen looks on a terminal: the CGA colours of its attribute as
// terminal colours and colour pairs, blink, and the border colour. Pure functions, so that every
// attribute can be checked in every colour mode without a terminal.
#pragma once

#include <cstdint>

namespace frontend {

// What the terminal can do with colours, from the best to the least.
enum class ColourMode {
    Direct,   // 24-bit colour numbers (terminfo "RGB"): every colour exact
    Xterm256, // the xterm 256-colour palette: each CGA colour on its nearest palette slot
    Ansi16,   // the 16 ANSI colours
    Ansi8,    // the 8 ANSI colours; bright foregrounds drawn bold
    Mono,     // no colours: reverse video for light backgrounds, bold for bright text, yellow
              // (the marked blocks' colour) underlined
};

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The 16 CGA colours, in the PC's order (0 black, 1 blue, ... 6 brown, 7 light grey, 8 dark
// grey, ... 15 white).
Rgb cgaRgb(int cgaColour);
// The colour of a 6-bit EGA palette value (rgbRGB: bits 0-2 give 2/3 of blue, green, red,
// bits 3-5 the other third), as the VGA overscan register holds it.
Rgb egaRgb(uint8_t value);
// The nearest of the first `count` CGA colours (by squared distance in RGB).
int nearestCga(Rgb colour, int count = 16);
// The slot of the standard xterm 256-colour palette (16 to 255) nearest to a colour.
int nearestXterm256(Rgb colour);
Rgb xterm256Rgb(int slot);

// The terminal's colour number for a CGA colour in a mode (a 24-bit value in Direct mode).
// Ansi8 gives the dark colour of a bright one: the bright half comes from bold.
int terminalColour(int cgaColour, ColourMode mode);

// Colour pairs. Attribute pairs are numbered foreground + 16 x background (8 x background with
// 8 colours), so pair 0 is black on black; the border's bright colours have pairs of their own
// after those (dark border colours use the attribute pair with both colours the same).
int attributePairCount(ColourMode mode); // 128, or 64 with 8 colours, 1 without colour
int pairCount(ColourMode mode);          // attribute pairs and border pairs
struct PairColours {
    int foreground; // CGA colours
    int background;
};
PairColours pairColours(int pair, ColourMode mode);

struct CellStyle {
    int pair = 0;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool dim = false;
    bool invisible = false; // Mono only: text in the colour of its background shows as blank
    bool underline = false; // Mono only: yellow text, so that marked rows stand out
    bool operator==(const CellStyle&) const = default;
};
// The look of an attribute byte: foreground bits 0-3, background bits 4-6, blink bit 7.
CellStyle styleForAttribute(uint8_t attribute, ColourMode mode);
// The look of the margin that shows the border colour (an EGA palette value).
CellStyle styleForBorder(uint8_t egaValue, ColourMode mode);

// The Unicode glyph the terminal shows for a code page 437 code (0 shows as a blank).
char32_t glyphForCode(uint8_t code);

} // namespace frontend
