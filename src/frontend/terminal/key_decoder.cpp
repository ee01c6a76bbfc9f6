#include "frontend/terminal/key_decoder.h"

#include "platform/pc/cp437.h"
#include "platform/pc/keyboard.h"

#include <algorithm>
#include <cstdlib>

namespace frontend {
namespace {

constexpr uint8_t ESC = 0x1B;
constexpr size_t MAX_PARAMS = 32; // longer parameter strings are garbage; the sequence is dropped

constexpr unsigned SHIFT = 1, ALT = 2, CTRL = 4, META = 8; // xterm's modifier parameter less one

// The index-th number of a CSI parameter string ("15;2" gives 15 and 2), 0 when there is none.
// Sub-parameters ("1;5:1") are left out.
int parameter(const std::string& params, int index) {
    size_t at = 0;
    for (int i = 0; i < index; ++i) {
        at = params.find(';', at);
        if (at == std::string::npos) {
            return 0;
        }
        ++at;
    }
    int value = 0;
    for (size_t i = at; i < params.size() && params[i] >= '0' && params[i] <= '9'; ++i) {
        value = value * 10 + (params[i] - '0');
        if (value > 9999) {
            return 0;
        }
    }
    return value;
}

// The modifiers of xterm's parameter (2 Shift, 3 Alt, 5 Ctrl, ...; 1 or none for no modifier).
unsigned modifiersOf(int parameter) {
    return parameter >= 2 && parameter <= 16 ? unsigned(parameter - 1) : 0;
}

// The scan code a PC keyboard gives a function or cursor key with modifiers. As in the BIOS, Alt
// comes before Ctrl and Ctrl before Shift; Shift leaves a cursor key as it is.
uint8_t modifiedScan(uint8_t scan, unsigned modifiers) {
    bool alt = (modifiers & (ALT | META)) != 0;
    bool ctrl = (modifiers & CTRL) != 0;
    bool shift = (modifiers & SHIFT) != 0;
    if (scan >= pc::SCAN_F1 && scan < pc::SCAN_F1 + 10) {
        int n = scan - pc::SCAN_F1;
        return uint8_t(alt ? 104 + n : ctrl ? 94 + n : shift ? 84 + n : scan);
    }
    if (scan == pc::SCAN_F11 || scan == pc::SCAN_F12) {
        int n = scan - pc::SCAN_F11;
        return uint8_t(alt ? 0x8B + n : ctrl ? 0x89 + n : shift ? 0x87 + n : scan);
    }
    struct Codes {
        uint8_t plain, ctrl, alt;
    };
    static const Codes codes[] = {
        {pc::SCAN_HOME, 0x77, 0x97}, {pc::SCAN_UP, 0x8D, 0x98},    {pc::SCAN_PGUP, 0x84, 0x99},
        {pc::SCAN_LEFT, 0x73, 0x9B}, {pc::SCAN_RIGHT, 0x74, 0x9D}, {pc::SCAN_END, 0x75, 0x9F},
        {pc::SCAN_DOWN, 0x91, 0xA0}, {pc::SCAN_PGDN, 0x76, 0xA1},  {pc::SCAN_INS, 0x92, 0xA2},
        {pc::SCAN_DEL, 0x93, 0xA3},  {pc::SCAN_TAB, 0x94, 0xA5},
    };
    for (const Codes& c : codes) {
        if (c.plain == scan) {
            return alt ? c.alt : ctrl ? c.ctrl : scan;
        }
    }
    return scan;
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

// Keys named by the number of "CSI number ~" (xterm, VT220, rxvt, linux, tmux, screen). rxvt and
// the linux console send Shift with F3 .. F10 as the numbers of F13 .. F20, and Shift with F1 and
// F2 as those of F11 and F12, which are taken for F11 and F12.
uint8_t scanForTilde(int number, unsigned& modifiers) {
    static const int shiftedF3toF10[] = {25, 26, 28, 29, 31, 32, 33, 34};
    for (int i = 0; i < 8; ++i) {
        if (number == shiftedF3toF10[i]) {
            modifiers |= SHIFT;
            return uint8_t(pc::SCAN_F1 + 2 + i);
        }
    }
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
    case 23:
        return pc::SCAN_F11;
    case 24:
        return pc::SCAN_F12;
    default:
        return 0; // no DOS key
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
        escaped(byte);
        break;
    case State::Csi:
        if (byte == '[' && params_.empty()) {
            state_ = State::LinuxFunction;
        } else if (byte == '$' && !params_.empty() &&
                   params_.find_first_not_of("0123456789") == std::string::npos) {
            state_ = State::Ground; // rxvt's Shift with a key: "CSI number $", '$' as its final
            finishCsi(byte);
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
            ss3Parameter_ = std::min(ss3Parameter_ * 10 + unsigned(byte - '0'), 99u);
            break;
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
            emitExtended(uint8_t(pc::SCAN_F1 + byte - 'A'), alt_ ? ALT : 0); // linux F1..F5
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
            int code = valid && !utf8Alt_ ? pc::unicodeToCp437(codePoint_) : -1;
            if (code > 0) {
                // Typed glyphs carry no scan code, as characters entered with Alt and the keypad.
                keys_.push_back(DosKey{uint8_t(code), 0});
            }
        }
        break;
    }
    if (state_ == State::Ground) {
        alt_ = false;
    }
}

// The byte after an Esc that came with it: a sequence, or a key with Alt.
void KeyDecoder::escaped(uint8_t byte) {
    if (byte == '[') {
        state_ = State::Csi;
        params_.clear();
    } else if (byte == 'O') {
        state_ = State::Ss3;
        ss3Parameter_ = 0;
    } else if (byte == ESC) {
        // Esc Esc: Alt with the sequence that may follow, or Esc typed twice. Of three, the first
        // is an Esc of its own.
        if (alt_) {
            emitCharacter(27);
        }
        alt_ = true;
    } else if (alt_) {
        // Esc Esc and a byte that starts no sequence: nothing uses Alt with Esc, so the first is
        // the Esc key, and the second goes with the byte as any Esc does.
        emitCharacter(27);
        alt_ = false;
        escaped(byte);
    } else {
        state_ = State::Ground;
        if (byte < 0x80) {
            emitAltCharacter(byte);
        } else {
            ground(byte);
            utf8Alt_ = state_ == State::Utf8;
        }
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
    utf8Alt_ = false;
}

void KeyDecoder::poll(uint64_t nowMs) {
    bool inSequence = state_ == State::Escape || state_ == State::Csi || state_ == State::Ss3 ||
                      state_ == State::LinuxFunction;
    if (inSequence && nowMs - lastByteMs_ >= gapMs_) {
        settleTimedOut();
    }
}

// A sequence left unfinished: what arrived is keys. An Esc alone is the Esc key, an Esc with the
// byte that came with it Alt with that byte; of Esc Esc the first is the Esc key.
void KeyDecoder::settleTimedOut() {
    // The Esc and the byte with it (none for a lone Esc); a sequence cut off after its
    // parameters is dropped.
    std::optional<uint8_t> withEsc;
    bool keys = state_ == State::Escape || (state_ == State::Csi && params_.empty()) ||
                (state_ == State::Ss3 && ss3Parameter_ == 0);
    if (state_ == State::Csi) {
        withEsc = '[';
    } else if (state_ == State::Ss3) {
        withEsc = 'O';
    }
    if (keys && alt_) {
        emitCharacter(27);
    }
    if (keys && withEsc) {
        emitAltCharacter(*withEsc);
    } else if (keys) {
        emitCharacter(27);
    }
    state_ = State::Ground;
    alt_ = false;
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
    unsigned modifiers = modifiersOf(parameter(params_, 1)) | (alt_ ? ALT : 0);
    uint8_t scan = 0;
    switch (final) {
    case '~': // xterm, VT220
    case '$': // rxvt: Shift
    case '^': // rxvt: Ctrl
    case '@': // rxvt: Ctrl and Shift
        modifiers |= final == '$' ? SHIFT : final == '^' ? CTRL : final == '@' ? CTRL | SHIFT : 0;
        scan = scanForTilde(parameter(params_, 0), modifiers);
        break;
    case 'a': // rxvt: Shift with an arrow
    case 'b':
    case 'c':
    case 'd':
        modifiers |= SHIFT;
        scan = scanForLetter(uint8_t(final - 'a' + 'A'));
        break;
    case 'Z':
        modifiers |= SHIFT; // back tab
        scan = pc::SCAN_TAB;
        break;
    default:
        scan = scanForLetter(final);
        break;
    }
    if (scan != 0) {
        emitExtended(scan, modifiers);
    }
}

void KeyDecoder::finishSs3(uint8_t final) {
    unsigned modifiers = modifiersOf(int(ss3Parameter_)) | (alt_ ? ALT : 0);
    if (final >= 'a' && final <= 'd') {
        emitExtended(scanForLetter(uint8_t(final - 'a' + 'A')), modifiers | CTRL); // rxvt
        return;
    }
    if (uint8_t scan = scanForLetter(final); scan != 0 && final != 'Z') {
        emitExtended(scan, modifiers);
        return;
    }
    // The keypad in application mode.
    static const char keypad[] = "*+,-./0123456789"; // SS3 j .. SS3 y
    uint8_t character = final == 'M'                   ? 13
                        : final >= 'j' && final <= 'y' ? uint8_t(keypad[final - 'j'])
                        : final == 'X'                 ? '='
                                                       : 0;
    if (character != 0 && (modifiers & (ALT | META)) != 0) {
        emitAltCharacter(character);
    } else if (character != 0) {
        emitCharacter(character);
    }
}

void KeyDecoder::emitCharacter(uint8_t character) {
    keys_.push_back(DosKey{character, pc::scanCodeForCharacter(character)});
}

// A key typed with Alt, as a PC gives it: an extended key with the key's scan code (digits, '-'
// and '=' have codes of their own), Alt with Space a plain Space. Keys a PC cannot type with Alt
// give nothing.
void KeyDecoder::emitAltCharacter(uint8_t character) {
    switch (character) {
    case 0:
        return;
    case ' ':
        emitCharacter(' ');
        return;
    case 13:
        emitExtended(pc::SCAN_ENTER);
        return;
    case 8:
    case 127:
        emitExtended(pc::SCAN_BACKSPACE);
        return;
    case 9:
        emitExtended(pc::SCAN_TAB, ALT);
        return;
    default:
        break;
    }
    uint8_t scan = pc::scanCodeForCharacter(character);
    if (scan >= 0x02 && scan <= 0x0D) {
        scan = uint8_t(scan + 0x76); // Alt with 1 .. 0, -, = gives 0x78 .. 0x83
    }
    if (scan != 0) {
        emitExtended(scan);
    }
}

void KeyDecoder::emitExtended(uint8_t scanCode, unsigned modifiers) {
    keys_.push_back(DosKey{0, modifiedScan(scanCode, modifiers)});
}

DosKey KeyDecoder::takeKey() {
    DosKey key = keys_.front();
    keys_.pop_front();
    return key;
}

void KeyDecoder::clear() {
    keys_.clear();
    state_ = State::Ground;
    alt_ = false;
    params_.clear();
}

} // namespace frontend
