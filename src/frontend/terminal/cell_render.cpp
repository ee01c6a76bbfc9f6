/*
 * Turns PC text attributes and border colours into terminal colours and styles. Attributes index
 * the CGA table directly, while EGA border values are first matched to its nearest entry. Pair
 * numbers tie the functions together: the style functions hand one out and pairColours takes it
 * apart again, so a change to the numbering must be made on both sides and in the pair counts.
 * Without colours, brightness helps choose between plain and reverse video.
 */
#include "frontend/terminal/cell_render.h"

#include "platform/pc/cp437.h"

namespace frontend {
namespace {

constexpr Rgb CGA[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// ANSI colour numbers are ordered red, green, blue in bits 0-2; the PC's blue, green, red.
constexpr int ANSI_FOR_CGA[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t CUBE_LEVELS[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};

// The channels widen to int before subtracting, so negative differences survive; the largest
// result is 3 x 255 x 255 = 195075.
int distance(Rgb a, Rgb b) {
    int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// Perceived brightness, enough to tell a light background from dark text.
int luma(int cgaColour) {
    Rgb c = CGA[cgaColour & 15];
    return 3 * c.r + 6 * c.g + c.b;
}

} // namespace

Rgb cgaRgb(int cgaColour) {
    return CGA[cgaColour & 15];
}

// Each channel adds 0xAA for its high bit and 0x55 for its low one. 0x14 has bits 2 and 4 set,
// giving red 0xAA, green 0x55 and blue 0, which is CGA brown.
Rgb egaRgb(uint8_t value) {
    auto level = [value](int high, int low) {
        return uint8_t(((value >> high) & 1) * 0xAA + ((value >> low) & 1) * 0x55);
    };
    return Rgb{level(2, 5), level(1, 4), level(0, 3)};
}

int nearestCga(Rgb colour, int count) {
    int best = 0;
    for (int i = 1; i < count; ++i) {
        // The strict comparison leaves a tie with the lower index.
        if (distance(colour, CGA[i]) < distance(colour, CGA[best])) {
            best = i;
        }
    }
    return best;
}

// The slot must be 16 or more; a smaller one would index the cube levels negatively. Slot 130 is
// cube index 114, so levels 3, 1 and 0: 0xAF, 0x5F, 0x00.
Rgb xterm256Rgb(int slot) {
    if (slot >= 232) {
        uint8_t grey = uint8_t(8 + 10 * (slot - 232));
        return Rgb{grey, grey, grey};
    }
    int cube = slot - 16;
    return Rgb{CUBE_LEVELS[cube / 36], CUBE_LEVELS[(cube / 6) % 6], CUBE_LEVELS[cube % 6]};
}

int nearestXterm256(Rgb colour) {
    // Slots 0-15 are left out: terminals let their users change those.
    int best = 16;
    for (int slot = 17; slot < 256; ++slot) {
        if (distance(colour, xterm256Rgb(slot)) < distance(colour, xterm256Rgb(best))) {
            best = slot;
        }
    }
    return best;
}

int terminalColour(int cgaColour, ColourMode mode) {
    cgaColour &= 15;
    Rgb c = CGA[cgaColour];
    switch (mode) {
    case ColourMode::Direct:
        return (c.r << 16) | (c.g << 8) | c.b;
    case ColourMode::Xterm256:
        return nearestXterm256(c);
    case ColourMode::Ansi16:
        // The table reorders the lower three bits and the bright bit is added back: yellow, 14,
        // becomes 3 + 8 = 11.
        return ANSI_FOR_CGA[cgaColour & 7] + (cgaColour & 8);
    case ColourMode::Ansi8:
        return ANSI_FOR_CGA[cgaColour & 7];
    case ColourMode::Mono:
        return 0;
    }
    return 0;
}

int attributePairCount(ColourMode mode) {
    switch (mode) {
    case ColourMode::Mono:
        return 1;
    case ColourMode::Ansi8:
        return 64;
    default:
        return 128;
    }
}

int pairCount(ColourMode mode) {
    int attributePairs = attributePairCount(mode);
    return attributePairs == 128 ? attributePairs + 8 : attributePairs;
}

// Undoes the numbering of the style functions: with 16 foregrounds, pair 30 is yellow (14) on blue
// (1), and pair 130 is colour 10 on itself.
PairColours pairColours(int pair, ColourMode mode) {
    if (mode == ColourMode::Mono) {
        return PairColours{7, 0};
    }
    if (mode != ColourMode::Ansi8 && pair >= 128) {
        return PairColours{8 + pair - 128, 8 + pair - 128}; // a bright border colour
    }
    int colours = mode == ColourMode::Ansi8 ? 8 : 16;
    return PairColours{pair % colours, pair / colours};
}

CellStyle styleForAttribute(uint8_t attribute, ColourMode mode) {
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x07;
    CellStyle style;
    style.blink = (attribute & 0x80) != 0;
    switch (mode) {
    case ColourMode::Mono:
        style.invisible = foreground == background;
        // A light grey background (the program's main colour) or one lighter than the text.
        style.reverse = background == 7 || luma(background) > luma(foreground);
        // Dark grey (8) is left out here because it is drawn dim instead. Attribute 0x1E, yellow
        // on blue, comes out bold and underlined, not reversed.
        style.bold = !style.reverse && foreground > 8;
        style.dim = foreground == 8 && !style.reverse;
        // Yellow is the colour of marked blocks (yellow on light grey, yellow on blue under the
        // cursor); without it a marked row would look like any other.
        style.underline = foreground == 14;
        break;
    case ColourMode::Ansi8:
        style.pair = (foreground & 7) + 8 * background;
        style.bold = foreground >= 8;
        break;
    default:
        style.pair = foreground + 16 * background;
        break;
    }
    return style;
}

CellStyle styleForBorder(uint8_t egaValue, ColourMode mode) {
    CellStyle style;
    switch (mode) {
    case ColourMode::Mono:
        // Light grey's brightness, 1700, is the threshold: light green at 1870 reverses, light
        // magenta at 1530 does not.
        style.reverse = luma(nearestCga(egaRgb(egaValue))) >= luma(7);
        break;
    case ColourMode::Ansi8: {
        int colour = nearestCga(egaRgb(egaValue), 8); // backgrounds have no bright half here
        style.pair = colour + 8 * colour;
        break;
    }
    default: {
        int colour = nearestCga(egaRgb(egaValue));
        // An attribute's background has only three bits, so no attribute pair has a bright colour
        // on itself; colour 10 takes the extra pair 130.
        style.pair = colour < 8 ? colour + 16 * colour : 128 + colour - 8;
        break;
    }
    }
    return style;
}

char32_t glyphForCode(uint8_t code) {
    return code == 0 ? U' ' : pc::cp437ToUnicode(code);
}

} // namespace frontend
