/*
 * Turns a key script into a list of keys with the time each is due. One step fetches the whole
 * text from a file, a pipe or standard input, within a size limit; the other parses it in a single
 * pass into blank-separated tokens, each a key name or a quoted string with an optional timing
 * after @. Both report failure by returning false with a message in error, and their output may
 * then be incomplete, so callers must test the result first.
 */
#include "frontend/key_script.h"

#include "platform/pc/keyboard.h"
#include "platform/pc/unique_fd.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace frontend {
namespace {

// character is 0 for a key that has no DOS character and is told by its scan code alone, the same
// pair KeyDecoder::emitExtended queues.
struct NamedKey {
    const char* name;
    uint8_t character;
    uint8_t scanCode;
};

// Space needs a name because blanks separate tokens; other printable characters stand for
// themselves.
const NamedKey namedKeys[] = {
    {"enter", 13, pc::SCAN_ENTER},  {"esc", 27, pc::SCAN_ESC},
    {"tab", 9, pc::SCAN_TAB},       {"backspace", 8, pc::SCAN_BACKSPACE},
    {"space", ' ', pc::SCAN_SPACE}, {"up", 0, pc::SCAN_UP},
    {"down", 0, pc::SCAN_DOWN},     {"left", 0, pc::SCAN_LEFT},
    {"right", 0, pc::SCAN_RIGHT},   {"pgup", 0, pc::SCAN_PGUP},
    {"pgdn", 0, pc::SCAN_PGDN},     {"home", 0, pc::SCAN_HOME},
    {"end", 0, pc::SCAN_END},       {"ins", 0, pc::SCAN_INS},
    {"del", 0, pc::SCAN_DEL},
};

// Tries a single character, then a function key, then the table. The order matters: "f" alone is
// the letter, while "f5" goes on to the second test. Single characters keep their case, names
// ignore it. When nothing matches, key is left untouched.
bool lookupName(const std::string& name, ScriptKey& key) {
    if (name.size() == 1 && std::isprint(static_cast<unsigned char>(name[0]))) {
        key.character = uint8_t(name[0]);
        key.scanCode = pc::scanCodeForCharacter(key.character);
        return true;
    }
    if ((name[0] == 'f' || name[0] == 'F') && name.size() <= 3) {
        char* end = nullptr;
        long n = std::strtol(name.c_str() + 1, &end, 10);
        if (*end == 0 && end != name.c_str() + 1 && n >= 1 && n <= 12) {
            key.character = 0;
            // F1 to F10 have consecutive scan codes, so f10 gives SCAN_F1 + 9; F11 and F12 do not
            // follow on and need their own constants.
            key.scanCode = n <= 10   ? uint8_t(pc::SCAN_F1 + n - 1)
                           : n == 11 ? pc::SCAN_F11
                                     : pc::SCAN_F12;
            return true;
        }
    }
    for (const NamedKey& k : namedKeys) {
        if (strcasecmp(k.name, name.c_str()) == 0) {
            key.character = k.character;
            key.scanCode = k.scanCode;
            return true;
        }
    }
    return false;
}

// Splits "Esc@end" or "y@2.5" into the key part and its timing.
bool parseTiming(const std::string& suffix, ScriptKey& key) {
    if (strcasecmp(suffix.c_str(), "end") == 0) {
        key.when = ScriptKey::When::AtTapeEnd;
        return true;
    }
    if (suffix.empty()) {
        return false;
    }
    char* end = nullptr;
    double seconds = std::strtod(suffix.c_str(), &end);
    // The first character must be a digit because strtod also takes signs, "inf" and "nan"; half a
    // second is therefore 0.5, not .5. The limit is ten million seconds.
    if (*end != 0 || !(seconds >= 0) || seconds > 1e7 ||
        !std::isdigit(static_cast<unsigned char>(suffix[0]))) {
        return false;
    }
    key.when = ScriptKey::When::AtSeconds;
    key.seconds = seconds;
    return true;
}

std::string where(int line, int column) {
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Closes a descriptor this reader opened.
// What a key script may be read from: a file's text or a pipe's stream, never a directory or a
// device (reading a device can go on for ever or have effects of its own).
bool readableKind(mode_t mode) {
    return S_ISREG(mode) || S_ISFIFO(mode);
}

} // namespace

bool readKeyScriptFile(const std::string& path, std::string& text, std::string& error) {
    text.clear();
    bool standardInput = path == "-";
    std::string name = standardInput ? std::string("standard input") : path;
    struct stat info {};
    // The kind is checked before opening, since merely opening a device can have effects.
    if (!standardInput && ::stat(path.c_str(), &info) != 0) {
        error = "cannot read the key script " + name + ": " + std::strerror(errno);
        return false;
    }
    if (!standardInput && !readableKind(info.st_mode)) {
        error = "the key script " + name + " is not a file or a pipe";
        return false;
    }
    // Opening a named pipe waits here until a writer opens it too. Standard input is read through
    // its own descriptor and not handed to opened, which gets -1.
    pc::UniqueFd opened(standardInput ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    int fd = standardInput ? STDIN_FILENO : opened.get();
    // fstat examines what was really opened, as the path may name something else since the stat
    // above. For standard input it is the only check.
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        error = "cannot read the key script " + name + ": " + std::strerror(errno);
        return false;
    }
    // Standard input may also be the terminal (the script is then typed up to Ctrl-D).
    if (S_ISDIR(info.st_mode) || (!standardInput && !readableKind(info.st_mode))) {
        error = "the key script " + name + " is not a file or a pipe";
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = "cannot read the key script " + name + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            return true;
        }
        // Tested before appending, so text cannot grow past the limit; a script of exactly
        // MAX_KEY_SCRIPT_BYTES still passes. A pipe has no size to ask for beforehand.
        if (text.size() + size_t(n) > MAX_KEY_SCRIPT_BYTES) {
            error = "the key script " + name + " is longer than " +
                    std::to_string(MAX_KEY_SCRIPT_BYTES >> 20) + " MiB";
            text.clear();
            return false;
        }
        text.append(buffer, size_t(n));
    }
}

bool parseKeyScript(const std::string& text, std::vector<ScriptKey>& keys, std::string& error) {
    keys.clear();
    size_t i = 0;
    int line = 1;
    size_t lineStart = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            lineStart = ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // A # opens a comment only where a token would start. The key itself has to be written in
        // quotes.
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') {
                ++i;
            }
            continue;
        }
        int column = int(i - lineStart) + 1;
        std::vector<ScriptKey> tokenKeys;
        std::string rest;
        if (c == '"') {
            ++i;
            bool closed = false;
            while (i < text.size() && text[i] != '\n') {
                char s = text[i++];
                if (s == '"') {
                    closed = true;
                    break;
                }
                // Only a quote or a backslash can be escaped. Before any other character the
                // backslash is a key of its own, so "\n" types a backslash and an n.
                if (s == '\\' && i < text.size() && (text[i] == '"' || text[i] == '\\')) {
                    s = text[i++];
                }
                ScriptKey k;
                if (!std::isprint(static_cast<unsigned char>(s))) {
                    error = where(line, column) + ": a string may hold printable characters only";
                    return false;
                }
                k.character = uint8_t(s);
                k.scanCode = pc::scanCodeForCharacter(k.character);
                tokenKeys.push_back(k);
            }
            if (!closed) {
                error = where(line, column) + ": the string has no closing quote";
                return false;
            }
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
                rest += text[i++];
            }
            if (!rest.empty() && rest[0] != '@') {
                error = where(line, column) + ": unexpected text after the string";
                return false;
            }
        } else {
            std::string token;
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
                token += text[i++];
            }
            // A lone "@" is a key; otherwise "@" starts the timing.
            size_t at = token.size() > 1 ? token.find('@', 1) : std::string::npos;
            std::string name = token.substr(0, at);
            if (at != std::string::npos) {
                rest = token.substr(at);
            }
            ScriptKey k;
            if (!lookupName(name, k)) {
                error = where(line, column) + ": unknown key \"" + token + "\"";
                return false;
            }
            tokenKeys.push_back(k);
        }
        ScriptKey timing;
        // Without a suffix, timing keeps ScriptKey's defaults. A bare trailing @ reaches
        // parseTiming as an empty string and is refused.
        if (!rest.empty() && !parseTiming(rest.substr(1), timing)) {
            error =
                where(line, column) + ": unknown timing \"" + rest + "\" (use @end or @SECONDS)";
            return false;
        }
        // Every character of a string gets the string's timing and starting position, so "ab"@2
        // makes two keys due at 2 seconds. An empty string adds no key.
        for (ScriptKey& k : tokenKeys) {
            k.when = timing.when;
            k.seconds = timing.seconds;
            k.line = line;
            k.column = column;
            keys.push_back(k);
        }
    }
    return true;
}

} // namespace frontend
