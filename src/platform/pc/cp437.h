// Code page 437, the PC's character set, as Unicode.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// The Unicode code point of the glyph the PC shows for a byte (0 shows as a blank, 1-31 and 127
// as their graphic glyphs).
char32_t cp437ToUnicode(uint8_t byte);
// The byte of code page 437 whose glyph is this code point, or -1.
int unicodeToCp437(char32_t codePoint);
// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t codePoint);
std::string cp437ToUtf8(const uint8_t* bytes, size_t count);

} // namespace pc
