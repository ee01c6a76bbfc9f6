// File names as the line editor leaves them.
#pragma once

#include <cstddef>

// The name typed into an edit buffer: the text without its leading and trailing blanks. At most
// capacity - 1 characters, zero-terminated.
void typedFileName(const char* text, char* name, size_t capacity);
