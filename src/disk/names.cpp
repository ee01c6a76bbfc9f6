/*
 * Skips leading blanks, cuts trailing ones, then shortens to fit; text of blanks alone gives an
 * empty name.
 */
#include "disk/names.h"

#include <cstring>

void typedFileName(const char* text, char* name, size_t capacity) {
    while (*text == ' ') {
        ++text;
    }
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ') {
        --length;
    }
    if (length >= capacity) {
        length = capacity - 1;
    }
    std::memcpy(name, text, length);
    name[length] = 0;
}
