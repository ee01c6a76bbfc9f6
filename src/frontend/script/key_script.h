// Key scripts: text that says which keys the program gets, and when.
//
// Tokens are separated by white space; '#' starts a comment that runs to the end of the line.
// Key names are case-insensitive: Enter, Esc, Tab, Backspace, Space, F1 to F12, Up, Down, Left,
// Right, PgUp, PgDn, Home, End, Ins, Del. A single printable character stands for itself, and a
// double-quoted string types its characters one by one ("\"" and "\\" escape a quote and a
// backslash inside it). A token may end in a timing: "@end" presses it once the tape input has
// played to its end, with a tenth of a second of tape run past its last edge so that the last block
// is complete (at once when there is no input), "@N" (seconds, decimals allowed) when the
// virtual clock reaches N seconds. A plain key is pressed at the program's next key read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace frontend {

struct ScriptKey {
    enum class When { NextRead, AtSeconds, AtTapeEnd };
    uint8_t character = 0; // 0 for an extended key
    uint8_t scanCode = 0;
    When when = When::NextRead;
    double seconds = 0;
    int line = 0;
    int column = 0;
};

// A script checked whole, then read key by key from its own text: it costs its text and nothing
// for each key, however many keys a string of it types.
class KeyScript {
  public:
    // Takes the script's text. On an unknown or malformed token returns false with an error that
    // names its line and column (and the script is empty).
    bool load(std::string text, std::string& error);
    bool empty() const { return !has_; }
    const ScriptKey& front() const { return key_; }
    void pop();

  private:
    void advance();
    std::string text_;
    size_t next_ = 0; // where the next token is looked for
    int line_ = 1;
    size_t lineStart_ = 0;
    bool inString_ = false; // front() is a string's character; the rest of it follows
    size_t stringAt_ = 0;
    size_t stringEnd_ = 0;
    ScriptKey key_;
    bool has_ = false;
};

// Parses a script into all its keys at once.
bool parseKeyScript(const std::string& text, std::vector<ScriptKey>& keys, std::string& error);

// The most a key script may hold; a longer one is refused rather than read without end.
constexpr size_t MAX_KEY_SCRIPT_BYTES = size_t(16) << 20;

// Reads a key script: a regular file or a pipe named by `path`, or standard input for "-". A
// directory, a device or anything longer than MAX_KEY_SCRIPT_BYTES is refused with a one-line
// `error` that names the file.
bool readKeyScriptFile(const std::string& path, std::string& text, std::string& error);

} // namespace frontend
