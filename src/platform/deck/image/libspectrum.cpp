#include "platform/deck/image/libspectrum.h"

#include <cstdarg>
#include <cstdio>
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
    while (!libspectrumMessage.empty() &&
           (libspectrumMessage.back() == '\n' || libspectrumMessage.back() == '.')) {
        libspectrumMessage.pop_back();
    }
    return error;
}

} // namespace

void initLibspectrum() {
    static std::once_flag once;
    std::call_once(once, [] {
        libspectrum_error_function = keepLibspectrumError;
        libspectrum_init();
    });
}

std::string takeLibspectrumError() {
    std::string message;
    message.swap(libspectrumMessage);
    return message;
}

} // namespace pc
