#include "frontend/script/key_script.h"

#include "platform/pc/keyboard.h"
#include "platform/pc/unique_fd.h"

#include <algorithm>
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

struct NamedKey {
    const char* name;
    uint8_t character;
    uint8_t scanCode;
};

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
    if (!standardInput && ::stat(path.c_str(), &info) != 0) {
        error = "cannot read the key script " + name + ": " + std::strerror(errno);
        return false;
    }
    if (!standardInput && !readableKind(info.st_mode)) {
        error = "the key script " + name + " is not a file or a pipe";
        return false;
    }
    pc::UniqueFd opened(standardInput ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    int fd = standardInput ? STDIN_FILENO : opened.get();
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        error = "cannot read the key script " + name + ": " + std::strerror(errno);
        return false;
    }
    // Standard input may also be the terminal (the script is then typed up to Ctrl-D).
    if (S_ISDIR(info.st_mode) || (!standardInput && !readableKind(info.st_mode))) {
        error = "the key script " + name + " is not a file or a pipe";
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        // Read into place, not through copies that double it as it grows.
        text.reserve(size_t(std::min<off_t>(info.st_size, off_t(MAX_KEY_SCRIPT_BYTES))));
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
        if (text.size() + size_t(n) > MAX_KEY_SCRIPT_BYTES) {
            error = "the key script " + name + " is longer than " +
                    std::to_string(MAX_KEY_SCRIPT_BYTES >> 20) + " MiB";
            text.clear();
            return false;
        }
        text.append(buffer, size_t(n));
    }
}

namespace {

// Where the lexer stands in a script's text.
struct Cursor {
    size_t at = 0;
    int line = 1;
    size_t lineStart = 0;
};

// One token: a named key, or a string whose characters (between `from` and `to`, escapes still in
// them) are typed one by one; the timing, line and column are every key's of it.
struct Token {
    ScriptKey key;
    bool isString = false;
    size_t from = 0;
    size_t to = 0;
};

bool isPrintableAscii(char c) {
    return c >= 0x20 && c < 0x7F;
}

// A token as it stands in the script, for a message: a byte that is not printable ASCII is shown
// as \xNN (it could be a terminal's control byte), and a long token is cut.
std::string quoted(const std::string& token) {
    constexpr size_t MAX_SHOWN = 40;
    std::string shown;
    for (size_t i = 0; i < token.size() && i < MAX_SHOWN; ++i) {
        if (isPrintableAscii(token[i])) {
            shown += token[i];
        } else {
            static const char hex[] = "0123456789abcdef";
            unsigned char b = static_cast<unsigned char>(token[i]);
            shown += std::string("\\x") + hex[b >> 4] + hex[b & 15];
        }
    }
    return "\"" + shown + (token.size() > MAX_SHOWN ? "...\"" : "\"");
}

bool allPrintable(const std::string& token) {
    for (char c : token) {
        if (!isPrintableAscii(c)) {
            return false;
        }
    }
    return true;
}

// The character of a string at `at` (a quote or a backslash escaped), and where the next starts.
char stringCharacter(const std::string& text, size_t& at) {
    char s = text[at++];
    if (s == '\\' && at < text.size() && (text[at] == '"' || text[at] == '\\')) {
        s = text[at++];
    }
    return s;
}

ScriptKey typed(char c, const ScriptKey& timing) {
    ScriptKey k = timing;
    k.character = uint8_t(c);
    k.scanCode = pc::scanCodeForCharacter(k.character);
    return k;
}

enum class Lexed { Token, End, Error };

// The next token from `c` on; an error names its line and column.
Lexed nextToken(const std::string& text, Cursor& c, Token& t, std::string& error) {
    size_t& i = c.at;
    while (i < text.size()) {
        char ch = text[i];
        if (ch == '\n') {
            ++c.line;
            c.lineStart = ++i;
        } else if (std::isspace(static_cast<unsigned char>(ch))) {
            ++i;
        } else if (ch == '#') {
            while (i < text.size() && text[i] != '\n') {
                ++i;
            }
        } else {
            break;
        }
    }
    if (i >= text.size()) {
        return Lexed::End;
    }
    t = Token{};
    t.key.line = c.line;
    t.key.column = int(i - c.lineStart) + 1;
    const std::string at = where(c.line, t.key.column);
    std::string rest;
    if (text[i] == '"') {
        t.isString = true;
        t.from = ++i;
        bool closed = false;
        while (i < text.size() && text[i] != '\n') {
            if (text[i] == '"') {
                closed = true;
                break;
            }
            if (!isPrintableAscii(stringCharacter(text, i))) {
                error = at + ": a string may hold printable characters only";
                return Lexed::Error;
            }
        }
        if (!closed) {
            error = at + ": the string has no closing quote";
            return Lexed::Error;
        }
        t.to = i++;
        size_t restFrom = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        rest = text.substr(restFrom, i - restFrom);
        if (!rest.empty() && rest[0] != '@') {
            error = at + ": unexpected text after the string";
            return Lexed::Error;
        }
    } else {
        size_t from = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        std::string token = text.substr(from, i - from);
        // A lone "@" is a key; otherwise "@" starts the timing.
        size_t timing = token.size() > 1 ? token.find('@', 1) : std::string::npos;
        if (timing != std::string::npos) {
            rest = token.substr(timing);
        }
        // A control byte (a NUL too) is part of no key's name.
        if (!allPrintable(token) || !lookupName(token.substr(0, timing), t.key)) {
            error = at + ": unknown key " + quoted(token);
            return Lexed::Error;
        }
    }
    if (!rest.empty() && (!allPrintable(rest) || !parseTiming(rest.substr(1), t.key))) {
        error = at + ": unknown timing " + quoted(rest) + " (use @end or @SECONDS)";
        return Lexed::Error;
    }
    return Lexed::Token;
}

} // namespace

bool KeyScript::load(std::string text, std::string& error) {
    *this = KeyScript();
    // Checked whole first, so that a bad token is refused before the program starts.
    Cursor check;
    Token token;
    for (;;) {
        Lexed lexed = nextToken(text, check, token, error);
        if (lexed == Lexed::Error) {
            return false;
        }
        if (lexed == Lexed::End) {
            break;
        }
    }
    text_ = std::move(text);
    advance();
    return true;
}

void KeyScript::pop() {
    advance();
}

void KeyScript::advance() {
    std::string unused; // the text was checked whole
    for (;;) {
        if (inString_ && stringAt_ < stringEnd_) {
            key_ = typed(stringCharacter(text_, stringAt_), key_);
            has_ = true;
            return;
        }
        inString_ = false;
        Cursor c{next_, line_, lineStart_};
        Token t;
        if (nextToken(text_, c, t, unused) != Lexed::Token) {
            has_ = false;
            return;
        }
        next_ = c.at;
        line_ = c.line;
        lineStart_ = c.lineStart;
        key_ = t.key;
        if (!t.isString) {
            has_ = true;
            return;
        }
        inString_ = true;
        stringAt_ = t.from;
        stringEnd_ = t.to;
    }
}

bool parseKeyScript(const std::string& text, std::vector<ScriptKey>& keys, std::string& error) {
    keys.clear();
    KeyScript script;
    if (!script.load(text, error)) {
        return false;
    }
    for (; !script.empty(); script.pop()) {
        keys.push_back(script.front());
    }
    return true;
}

} // namespace frontend
