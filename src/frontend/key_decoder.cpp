#include "frontend/key_decoder.h"

#include "platform/pc/cp437.h"
#include "platform/pc/keyboard.h"

#include <cstdlib>

namespace frontend {
namespace {

constexpr uint8_t ESC = 0x1B;
constexpr size_t MAX_PARAMS = 32; // longer parameter strings are garbage; the sequence is dropped

// The first number of a CSI parameter string ("15;2" gives 15), 0 when there is none.
int firstParameter(const std::string& params) {
    int value = 0;
    for (char c : params) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        if (value > 9999) {
            return 0;
        }
    }
    return value;
}

// Cursor and function keys named by the final letter of "CSI letter" and "SS3 letter".
uint8_t scanForLetter(uint8_t final) {
    switch (final) {
    case 'A':
        return pc::SCAN_UP;
    case 'B':
        return pc::SCAN_DOWN;
    case 'C':
        return pc::SCAN_RIGHT;
    case 'D':
        return pc::SCAN_LEFT;
    case 'H':
        return pc::SCAN_HOME;
    case 'F':
        return pc::SCAN_END;
    case 'P':
        return pc::SCAN_F1;
    case 'Q':
        return pc::SCAN_F1 + 1;
    case 'R':
        return pc::SCAN_F1 + 2;
    case 'S':
        return pc::SCAN_F1 + 3;
    case 'Z':
        return pc::SCAN_TAB; // back tab (Shift-Tab): 0 and the Tab scan code, as on a PC
    default:
        return 0;
    }
}

// Keys named by the number of "CSI number ~" (xterm, VT220, rxvt, linux, tmux, screen).
uint8_t scanForTilde(int number) {
    switch (number) {
    case 1:
    case 7:
        return pc::SCAN_HOME;
    case 2:
        return pc::SCAN_INS;
    case 3:
        return pc::SCAN_DEL;
    case 4:
    case 8:
        return pc::SCAN_END;
    case 5:
        return pc::SCAN_PGUP;
    case 6:
        return pc::SCAN_PGDN;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return uint8_t(pc::SCAN_F1 + number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return uint8_t(pc::SCAN_F1 + 5 + number - 17);
    default:
        return 0; // F11, F12 and the rest: keys the PC's DOS input does not report
    }
}

} // namespace

void KeyDecoder::feed(const std::string& bytes, uint64_t nowMs) {
    for (char c : bytes) {
        feed(uint8_t(c), nowMs);
    }
}

void KeyDecoder::feed(uint8_t byte, uint64_t nowMs) {
    poll(nowMs);
    lastByteMs_ = nowMs;
    switch (state_) {
    case State::Ground:
        ground(byte);
        break;
    case State::Escape:
        if (byte == '[') {
            state_ = State::Csi;
            params_.clear();
        } else if (byte == 'O') {
            state_ = State::Ss3;
        } else if (byte == ESC) {
            emitCharacter(27); // Esc Esc: the first one is a key, the second may start a sequence
        } else {
            // Esc and a key together (Alt + key on most terminals): both keys, in order.
            emitCharacter(27);
            state_ = State::Ground;
            ground(byte);
        }
        break;
    case State::Csi:
        if (byte == '[' && params_.empty()) {
            state_ = State::LinuxFunction;
        } else if (byte >= 0x20 && byte <= 0x3F) {
            params_ += char(byte);
            if (params_.size() > MAX_PARAMS) {
                state_ = State::Ground; // no key has a sequence this long
            }
        } else if (byte >= 0x40 && byte <= 0x7E) {
            state_ = State::Ground;
            finishCsi(byte);
        } else {
            state_ = State::Ground; // a control byte breaks the sequence off
            ground(byte);
        }
        break;
    case State::Ss3:
        if (byte >= '0' && byte <= '9') {
            break; // a modifier (some terminals send "SS3 5 P"): the key is the same
        }
        state_ = State::Ground;
        if (byte >= 0x40 && byte <= 0x7E) {
            finishSs3(byte);
        } else {
            ground(byte);
        }
        break;
    case State::LinuxFunction:
        state_ = State::Ground;
        if (byte >= 'A' && byte <= 'E') {
            emitExtended(uint8_t(pc::SCAN_F1 + byte - 'A')); // linux console F1..F5
        }
        break;
    case State::Utf8:
        if ((byte & 0xC0) != 0x80) {
            state_ = State::Ground; // a broken sequence is dropped; the byte starts afresh
            ground(byte);
            break;
        }
        codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
        if (--utf8Remaining_ == 0) {
            state_ = State::Ground;
            bool valid = codePoint_ >= utf8Minimum_ && codePoint_ <= 0x10FFFF &&
                         !(codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF);
            int code = valid ? pc::unicodeToCp437(codePoint_) : -1;
            if (code > 0) {
                // Typed glyphs carry no scan code, as characters entered with Alt and the keypad.
                keys_.push_back(DosKey{uint8_t(code), 0});
            }
        }
        break;
    }
}

void KeyDecoder::ground(uint8_t byte) {
    if (byte == ESC) {
        state_ = State::Escape;
    } else if (byte == 0) {
        // Ctrl-Space / Ctrl-@: no DOS character
    } else if (byte == 8 || byte == 127) {
        emitCharacter(8); // Backspace arrives as ^H or DEL depending on the terminal
    } else if (byte < 0x80) {
        emitCharacter(byte);
    } else if (byte >= 0xC2 && byte <= 0xDF) {
        startUtf8(byte & 0x1F, 1, 0x80);
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        startUtf8(byte & 0x0F, 2, 0x800);
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        startUtf8(byte & 0x07, 3, 0x10000);
    }
    // Other bytes (stray continuation bytes, invalid lead bytes) are dropped.
}

void KeyDecoder::startUtf8(char32_t leadBits, int continuationBytes, char32_t minimum) {
    state_ = State::Utf8;
    codePoint_ = leadBits;
    utf8Remaining_ = continuationBytes;
    utf8Minimum_ = minimum;
}

void KeyDecoder::poll(uint64_t nowMs) {
    bool inSequence = state_ == State::Escape || state_ == State::Csi || state_ == State::Ss3 ||
                      state_ == State::LinuxFunction;
    if (inSequence && nowMs - lastByteMs_ >= gapMs_) {
        settleTimedOut();
    }
}

void KeyDecoder::settleTimedOut() {
    switch (state_) {
    case State::Escape:
        emitCharacter(27);
        break;
    case State::Csi:
        if (params_.empty()) {
            emitCharacter(27); // Esc, then '[' typed on its own
            emitCharacter('[');
        }
        break; // a sequence cut off after its parameters is dropped
    case State::Ss3:
        emitCharacter(27);
        emitCharacter('O');
        break;
    default:
        break;
    }
    state_ = State::Ground;
}

std::optional<uint64_t> KeyDecoder::deadlineMs() const {
    if (state_ == State::Escape || state_ == State::Csi || state_ == State::Ss3 ||
        state_ == State::LinuxFunction) {
        return lastByteMs_ + gapMs_;
    }
    return std::nullopt;
}

void KeyDecoder::finishCsi(uint8_t final) {
    if (!params_.empty() && (params_[0] == '<' || params_[0] == '?' || params_[0] == '>')) {
        return; // mouse reports and terminal replies, not keys
    }
    uint8_t scan = final == '~' ? scanForTilde(firstParameter(params_)) : scanForLetter(final);
    if (scan != 0) {
        emitExtended(scan); // modifiers (";2", ";5") are ignored: the plain key
    }
}

void KeyDecoder::finishSs3(uint8_t final) {
    if (uint8_t scan = scanForLetter(final); scan != 0 && final != 'Z') {
        emitExtended(scan);
        return;
    }
    // The keypad in application mode.
    static const char keypad[] = "*+,-./0123456789"; // SS3 j .. SS3 y
    if (final == 'M') {
        emitCharacter(13);
    } else if (final >= 'j' && final <= 'y') {
        emitCharacter(uint8_t(keypad[final - 'j']));
    } else if (final == 'X') {
        emitCharacter('=');
    }
}

void KeyDecoder::emitCharacter(uint8_t character) {
    keys_.push_back(DosKey{character, pc::scanCodeForCharacter(character)});
}

void KeyDecoder::emitExtended(uint8_t scanCode) {
    keys_.push_back(DosKey{0, scanCode});
}

DosKey KeyDecoder::takeKey() {
    DosKey key = keys_.front();
    keys_.pop_front();
    return key;
}

void KeyDecoder::clear() {
    keys_.clear();
    state_ = State::Ground;
    params_.clear();
}

} // namespace frontend
