/*
 * Checks how a PC text screen is drawn on a terminal, in modes from direct colour down to
 * monochrome. An attribute byte goes through styleForAttribute to a colour pair number and flags
 * such as bold, and pairColours turns the number back into two colours. Border values take a
 * longer way, from EGA colour to RGB to the nearest CGA colour and then to a pair. The last test
 * maps code page 437 codes to Unicode glyphs and back.
 */
#include "frontend/terminal/cell_render.h"

#include "platform/pc/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace frontend;

TEST(CellRender, SixteenColourModesGiveOnePairPerColourCombinationAndBlinkFromBit7) {
    for (ColourMode mode : {ColourMode::Ansi16, ColourMode::Xterm256, ColourMode::Direct}) {
        std::set<int> pairs;
        for (int attribute = 0; attribute < 256; ++attribute) {
            // The low four bits are the foreground, the next three the background, and bit 7 is
            // blink. 0x9E is 14 on 1, blinking, with pair 14 + 16 * 1 = 30; 0x1E has the same pair
            // without blink.
            int foreground = attribute & 15, background = (attribute >> 4) & 7;
            CellStyle style = styleForAttribute(uint8_t(attribute), mode);
            EXPECT_EQ(style.pair, foreground + 16 * background) << attribute;
            EXPECT_EQ(style.blink, attribute >= 128) << attribute;
            EXPECT_FALSE(style.bold || style.reverse || style.dim || style.invisible) << attribute;
            PairColours colours = pairColours(style.pair, mode);
            EXPECT_EQ(colours.foreground, foreground) << attribute;
            EXPECT_EQ(colours.background, background) << attribute;
            pairs.insert(style.pair);
        }
        // Blink takes no part in the pair, so 256 attributes share 16 * 8 = 128 pairs.
        EXPECT_EQ(pairs.size(), 128u);
        EXPECT_LE(*pairs.rbegin(), attributePairCount(mode) - 1);
    }
}

TEST(CellRender, EightColourModeDrawsBrightForegroundsBold) {
    std::set<int> pairs;
    for (int attribute = 0; attribute < 256; ++attribute) {
        int foreground = attribute & 15, background = (attribute >> 4) & 7;
        CellStyle style = styleForAttribute(uint8_t(attribute), ColourMode::Ansi8);
        // The pair has room for three foreground bits, so bold carries the fourth: 0x1E and 0x16
        // are both pair 6 + 8 * 1 = 14, and only 0x1E is bold.
        EXPECT_EQ(style.pair, (foreground & 7) + 8 * background) << attribute;
        EXPECT_EQ(style.bold, foreground >= 8) << attribute;
        EXPECT_EQ(style.blink, attribute >= 128) << attribute;
        PairColours colours = pairColours(style.pair, ColourMode::Ansi8);
        EXPECT_EQ(colours.foreground, foreground & 7) << attribute;
        EXPECT_EQ(colours.background, background) << attribute;
        pairs.insert(style.pair);
    }
    EXPECT_EQ(pairs.size(), 64u);
    EXPECT_EQ(pairCount(ColourMode::Ansi8), 64) << "fits the 64 pairs of an 8-colour terminal";
}

TEST(CellRender, MonochromeUsesReverseBoldAndDim) {
    struct Case {
        uint8_t attribute;
        CellStyle style;
    };
    // The values are pair, bold, blink, reverse, dim and invisible. A grey background reverses the
    // cell, and the bright foreground of 0x7F then adds no bold. A blue background is dropped, so
    // 0x1F looks like 0x0F.
    const Case cases[] = {
        {0x07, {}},                                    // light grey on black
        {0x0F, {0, true, false, false, false, false}}, // white: bold
        {0x70, {0, false, false, true, false, false}}, // black on grey: reverse
        {0x7F, {0, false, false, true, false, false}}, // white on grey
        {0x1F, {0, true, false, false, false, false}}, // white on blue
        {0x08, {0, false, false, false, true, false}}, // shadow: dim
        {0x77, {0, false, false, true, false, true}},  // grey on grey: blank
        {0xC7, {0, false, true, false, false, false}}, // blinking grey on red
    };
    for (const Case& c : cases) {
        EXPECT_EQ(styleForAttribute(c.attribute, ColourMode::Mono), c.style) << int(c.attribute);
    }
}

// Marked blocks are yellow: on light grey in the list, on blue under the cursor (and the other way
// round in the block chooser). Every mode must tell them from the unmarked rows, black on light
// grey and bright white on blue.
TEST(CellRender, MarkedRowsLookDifferentInEveryMode) {
    struct Row {
        const char* what;
        uint8_t unmarked, marked;
    };
    const Row rows[] = {{"row on light grey", 0x70, 0x7E}, {"row on blue", 0x1F, 0x1E}};
    for (ColourMode mode : {ColourMode::Direct, ColourMode::Xterm256, ColourMode::Ansi16,
                            ColourMode::Ansi8, ColourMode::Mono}) {
        for (const Row& r : rows) {
            EXPECT_NE(styleForAttribute(r.unmarked, mode), styleForAttribute(r.marked, mode))
                << r.what << " in mode " << int(mode);
        }
    }
    // Without underline, yellow on grey would be plain reverse and yellow on blue plain bold, just
    // like the unmarked rows.
    CellStyle markedOnGrey = styleForAttribute(0x7E, ColourMode::Mono);
    EXPECT_TRUE(markedOnGrey.reverse && markedOnGrey.underline);
    CellStyle markedOnBlue = styleForAttribute(0x1E, ColourMode::Mono);
    EXPECT_TRUE(markedOnBlue.bold && markedOnBlue.underline);
    EXPECT_FALSE(styleForAttribute(0x1F, ColourMode::Mono).underline);
}

TEST(CellRender, CgaColoursOnTerminalColours) {
    // CGA has blue in bit 0 and red in bit 2, ANSI the other way round, so 1 and 4 change places,
    // as do 3 and 6. Bit 3 stays the bright bit: 9 becomes 12.
    const int ansi16[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    // All entries are 16 or more, clear of the low colours that terminal themes often change. A
    // cube entry is 16 + 36 * red + 6 * green + blue in steps of 0 to 5, so brown is 16 + 36 * 3 +
    // 6 * 1 = 130.
    const int xterm[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
    for (int cga = 0; cga < 16; ++cga) {
        EXPECT_EQ(terminalColour(cga, ColourMode::Ansi16), ansi16[cga]) << cga;
        EXPECT_EQ(terminalColour(cga, ColourMode::Ansi8), ansi16[cga] & 7) << cga;
        EXPECT_EQ(terminalColour(cga, ColourMode::Xterm256), xterm[cga]) << cga;
        Rgb c = cgaRgb(cga);
        EXPECT_EQ(terminalColour(cga, ColourMode::Direct), (c.r << 16) | (c.g << 8) | c.b);
        EXPECT_EQ(nearestCga(c), cga);
    }
    EXPECT_EQ(cgaRgb(6), (Rgb{0xAA, 0x55, 0x00})) << "brown, not dark yellow";
}

TEST(CellRender, BorderValuesAreEgaColoursOnTheirNearestCgaColour) {
    struct Case {
        uint8_t ega;
        Rgb rgb;
        int cga;
    };
    // Bits 0 to 2 add 0xAA to blue, green and red, and bits 3 to 5 add 0x55. 0x14 sets bits 2 and
    // 4, giving red 0xAA and green 0x55. Pure red, 0x24, goes to CGA 4, which is 0x55 off in one
    // channel, where CGA 12 is off in two.
    const Case cases[] = {
        {0x00, {0x00, 0x00, 0x00}, 0},  {0x3F, {0xFF, 0xFF, 0xFF}, 15},
        {0x24, {0xFF, 0x00, 0x00}, 4},  {0x09, {0x00, 0x00, 0xFF}, 1},
        {0x1B, {0x00, 0xFF, 0xFF}, 11}, {0x19, {0x00, 0x55, 0xFF}, 9},
        {0x14, {0xAA, 0x55, 0x00}, 6},  {0x07, {0xAA, 0xAA, 0xAA}, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(egaRgb(c.ega), c.rgb) << int(c.ega);
        EXPECT_EQ(nearestCga(egaRgb(c.ega)), c.cga) << int(c.ega);
    }
    // The EGA's default palette holds exactly the 16 CGA colours.
    const uint8_t defaultPalette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                        0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    for (int cga = 0; cga < 16; ++cga) {
        EXPECT_EQ(egaRgb(defaultPalette[cga]), cgaRgb(cga)) << cga;
    }
}

TEST(CellRender, BorderMarginPairs) {
    // Dark colours share the attribute pair with both colours the same; bright ones have
    // their own pairs after the attribute pairs.
    EXPECT_EQ(styleForBorder(0x00, ColourMode::Ansi16).pair, 0);
    EXPECT_EQ(styleForBorder(0x24, ColourMode::Ansi16).pair, 4 + 16 * 4);
    // White is CGA 15, but attribute backgrounds stop at 7, so colours 8 to 15 have pairs from 128
    // on: 128 + 15 - 8 = 135.
    EXPECT_EQ(styleForBorder(0x3F, ColourMode::Xterm256).pair, 128 + 7);
    EXPECT_EQ(pairColours(128 + 7, ColourMode::Xterm256).foreground, 15);
    EXPECT_EQ(pairColours(128 + 7, ColourMode::Xterm256).background, 15);
    EXPECT_EQ(styleForBorder(0x3F, ColourMode::Ansi8).pair, 7 + 8 * 7) << "white as light grey";
    EXPECT_EQ(styleForBorder(0x19, ColourMode::Ansi8).pair, 1 + 8 * 1);
    EXPECT_TRUE(styleForBorder(0x3F, ColourMode::Mono).reverse);
    EXPECT_FALSE(styleForBorder(0x01, ColourMode::Mono).reverse);
    for (ColourMode mode : {ColourMode::Ansi8, ColourMode::Ansi16, ColourMode::Direct}) {
        for (int ega = 0; ega < 64; ++ega) {
            EXPECT_LT(styleForBorder(uint8_t(ega), mode).pair, pairCount(mode)) << ega;
        }
    }
}

// Code page 437 as a PC shows it, 16 codes a row.
const char* const CP437_ROWS[16] = {
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼", "►◄↕‼¶§▬↨↑↓→←∟↔▲▼",  " !\"#$%&'()*+,-./", "0123456789:;<=>?",
    "@ABCDEFGHIJKLMNO", "PQRSTUVWXYZ[\\]^_", "`abcdefghijklmno",  "pqrstuvwxyz{|}~⌂",
    "ÇüéâäàåçêëèïîìÄÅ", "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",  "áíóúñÑªº¿⌐¬½¼¡«»",  "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧", "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",  "αßΓπΣσµτΦΘΩδ∞φε∩",  "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
};

// Needs well-formed UTF-8, since the lead byte alone sets the length.
std::u32string decodeUtf8(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte, 0x0F for three bytes. For E2 98 BA
        // that leaves 2, and the two following bytes make it 0x98 and then 0x263A.
        char32_t cp = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (int k = 1; k < length; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out += cp;
        i += size_t(length);
    }
    return out;
}

TEST(CellRender, EveryCodePage437CodeShowsItsGlyphAndTypesBackToItself) {
    for (int row = 0; row < 16; ++row) {
        std::u32string glyphs = decodeUtf8(CP437_ROWS[row]);
        ASSERT_EQ(glyphs.size(), 16u) << row;
        for (int i = 0; i < 16; ++i) {
            int code = row * 16 + i;
            EXPECT_EQ(uint32_t(glyphForCode(uint8_t(code))), uint32_t(glyphs[size_t(i)])) << code;
            // Code 0 shows the same blank as code 32, so its glyph cannot lead back to 0. Code 255
            // can make the round trip because its glyph is the no-break space.
            if (code != 0) {
                EXPECT_EQ(pc::unicodeToCp437(glyphForCode(uint8_t(code))), code) << code;
            }
        }
    }
    EXPECT_EQ(glyphForCode(0), U' ') << "code 0 shows as a blank";
}

} // namespace
