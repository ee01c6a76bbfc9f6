// Turns the bytes a terminal sends for key presses into the DOS keys of the virtual PC: a
// character with its scan code, or (character 0) an extended key's scan code.
//
// Modified keys get the codes a PC keyboard gives them, which the program's menus ignore: an Esc
// followed at once by another key (how terminals send Alt) is that key with Alt, Shift-, Ctrl- and
// Alt-modified function keys and Ctrl- and Alt-modified cursor keys have their own scan codes
// (Shift with a cursor key is the plain key, as on a PC). Esc Esc is Esc typed twice, however
// fast: nothing uses Alt with Esc (but Esc Esc before a sequence is Alt with that key).
//
// The decoder is a pure state machine: the caller passes every byte with the time it arrived, and
// polls with the current time so that a lone Esc is told apart from the start of an escape
// sequence. No terminal is needed, so it is tested with byte strings and times.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace frontend {

struct DosKey {
    uint8_t character; // 0 for an extended key
    uint8_t scanCode;
    bool operator==(const DosKey&) const = default;
};

class KeyDecoder {
  public:
    // A byte that arrives this long (or longer) after the byte before it inside an unfinished
    // escape sequence no longer belongs to it: an Esc followed by nothing for 25 ms is the Esc key.
    static constexpr uint64_t SEQUENCE_GAP_MS = 25;

    explicit KeyDecoder(uint64_t sequenceGapMs = SEQUENCE_GAP_MS) : gapMs_(sequenceGapMs) {}

    void feed(uint8_t byte, uint64_t nowMs);
    void feed(const std::string& bytes, uint64_t nowMs);
    // Settles an unfinished escape sequence whose time is up.
    void poll(uint64_t nowMs);
    // When poll must be called at the latest to settle what is pending; empty when nothing is.
    std::optional<uint64_t> deadlineMs() const;

    bool hasKey() const { return !keys_.empty(); }
    DosKey takeKey();
    // Forgets pending bytes and decoded keys (used while the program is paused).
    void clear();

  private:
    enum class State { Ground, Escape, Csi, Ss3, LinuxFunction, Utf8 };

    void ground(uint8_t byte);
    void escaped(uint8_t byte);
    void startUtf8(char32_t leadBits, int continuationBytes, char32_t minimum);
    void settleTimedOut();
    void finishCsi(uint8_t final);
    void finishSs3(uint8_t final);
    void emitCharacter(uint8_t character);
    void emitAltCharacter(uint8_t character);
    // `modifiers` as in xterm's sequences less one: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta (as Alt).
    void emitExtended(uint8_t scanCode, unsigned modifiers = 0);

    uint64_t gapMs_;
    std::deque<DosKey> keys_;
    State state_ = State::Ground;
    uint64_t lastByteMs_ = 0;
    bool alt_ = false;          // the sequence being read came after an Esc of its own (Alt)
    unsigned ss3Parameter_ = 0; // the modifier some terminals put into SS3 ("SS3 5 P")
    std::string params_;        // CSI parameter and intermediate bytes
    char32_t codePoint_ = 0;    // UTF-8 being assembled
    int utf8Remaining_ = 0;
    char32_t utf8Minimum_ = 0; // smallest code point the sequence's length allows (no overlongs)
    bool utf8Alt_ = false;     // typed with Alt: a PC has no such key, it is dropped
};

} // namespace frontend
