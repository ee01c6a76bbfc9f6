/*
 * Sets libspectrum up once per process and stands between it and the deck for errors and memory.
 * An error it reports is formatted into one shared string, where it stays until a later error
 * replaces it or takeLibspectrumError hands it over. Allocations go through thin wrappers that
 * write a line to stderr when one fails.
 */
#include "platform/deck/image/libspectrum.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace pc {
namespace {

std::string libspectrumMessage;

libspectrum_error keepLibspectrumError(libspectrum_error error, const char* format, va_list ap) {
    char text[512];
    // The format is libspectrum's own, as its default handler would print it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(text, sizeof text, format, ap);
#pragma GCC diagnostic pop
    libspectrumMessage = text;
    // Trailing full stops and newlines go, so "bad block.\n" is kept as "bad block" and can stand
    // inside a longer sentence.
    while (!libspectrumMessage.empty() &&
           (libspectrumMessage.back() == '\n' || libspectrumMessage.back() == '.')) {
        libspectrumMessage.pop_back();
    }
    return error;
}

// libspectrum aborts when an allocation fails, without a word: say why first.
void sayOutOfMemory(void* allocated, size_t size) {
    // A null result for size 0 is allowed by the C library and is no failure.
    if (allocated == nullptr && size != 0) {
        static const char TEXT[] = "korvin: out of memory in the tape image library\n";
        (void)!::write(STDERR_FILENO, TEXT, sizeof TEXT - 1);
    }
}
void* allocate(size_t size) {
    void* p = std::malloc(size);
    sayOutOfMemory(p, size);
    return p;
}
void* allocateZeroed(size_t count, size_t size) {
    void* p = std::calloc(count, size);
    sayOutOfMemory(p, count * size);
    return p;
}
void* reallocate(void* old, size_t size) {
    void* p = std::realloc(old, size);
    sayOutOfMemory(p, size);
    return p;
}

} // namespace

void initLibspectrum() {
    static std::once_flag once;
    std::call_once(once, [] {
        libspectrum_error_function = keepLibspectrumError;
        // The wrappers go in before libspectrum_init, so what it allocates already passes through
        // them.
        static libspectrum_mem_vtable_t memory = {allocate, allocateZeroed, reallocate, std::free};
        libspectrum_mem_set_vtable(&memory);
        libspectrum_init();
    });
}

std::string takeLibspectrumError() {
    std::string message;
    message.swap(libspectrumMessage);
    return message;
}

} // namespace pc
