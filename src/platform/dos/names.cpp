// DOS file names: the characters DOS allows, the 11-character directory form, wildcard matching
// and the stable aliases under which host names that are no DOS names are shown.
#include "platform/dos/fs.h"

#include <cstring>
#include <set>

namespace dos::fs {
namespace {

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Fills `count` places of the directory form from a typed part; '*' fills the rest with '?'.
bool fillPart(const std::string& part, bool wildcards, char* out, size_t count) {
    size_t at = 0;
    for (char c : part) {
        if (c == '*') {
            if (!wildcards) {
                return false;
            }
            while (at < count) {
                out[at++] = '?';
            }
            continue;
        }
        if (c == '?' ? !wildcards : !isNameChar(c)) {
            return false;
        }
        if (at < count) {
            out[at++] = upper(c); // DOS cuts a longer part
        }
    }
    while (at < count) {
        out[at++] = ' ';
    }
    return true;
}

// The upper-case form of a host name when it is a valid 8.3 name as it stands.
bool plainDosName(const std::string& host, std::string& out) {
    size_t dot = host.find('.');
    std::string base = host.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : host.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 ||
        (dot != std::string::npos && ext.empty()) || ext.find('.') != std::string::npos) {
        return false;
    }
    out.clear();
    for (char c : host) {
        if (c != '.' && !isNameChar(c)) {
            return false;
        }
        out += upper(c);
    }
    return true;
}

std::string validChars(const std::string& part, size_t limit) {
    std::string out;
    for (char c : part) {
        if (out.size() < limit && isNameChar(c)) {
            out += upper(c);
        }
    }
    return out;
}

} // namespace

bool isNameChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F) {
        return false;
    }
    return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

bool toFcb(const std::string& typed, bool wildcards, FcbName& out) {
    size_t dot = typed.find('.');
    std::string base = typed.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : typed.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string::npos) {
        return false;
    }
    return fillPart(base, wildcards, out.data(), 8) && fillPart(ext, wildcards, out.data() + 8, 3);
}

std::string fcbToName(const FcbName& fcb) {
    std::string name;
    for (size_t i = 0; i < 8 && fcb[i] != ' '; ++i) {
        name += fcb[i];
    }
    if (fcb[8] != ' ') {
        name += '.';
        for (size_t i = 8; i < 11 && fcb[i] != ' '; ++i) {
            name += fcb[i];
        }
    }
    return name;
}

bool fcbMatches(const FcbName& pattern, const FcbName& name) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != name[i]) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> assignDosNames(const std::vector<std::string>& hostNames) {
    std::vector<std::string> names(hostNames.size());
    std::set<std::string> taken;
    // Names that are DOS names as they stand keep them; of several that differ only in case the
    // first in host order does (upper case sorts first), the others get an alias.
    for (size_t i = 0; i < hostNames.size(); ++i) {
        std::string plain;
        if (plainDosName(hostNames[i], plain) && taken.insert(plain).second) {
            names[i] = plain;
        }
    }
    for (size_t i = 0; i < hostNames.size(); ++i) {
        if (!names[i].empty()) {
            continue;
        }
        std::string host = hostNames[i];
        host.erase(0, host.find_first_not_of('.'));
        size_t dot = host.rfind('.');
        std::string base = validChars(host.substr(0, dot), 8);
        std::string ext = dot == std::string::npos ? "" : validChars(host.substr(dot + 1), 3);
        if (base.empty()) {
            base = "_";
        }
        for (unsigned n = 1;; ++n) {
            std::string tail = "~" + std::to_string(n);
            std::string alias = base.substr(0, std::min<size_t>(6, 8 - tail.size())) + tail;
            if (!ext.empty()) {
                alias += "." + ext;
            }
            if (taken.insert(alias).second) {
                names[i] = alias;
                break;
            }
        }
    }
    return names;
}

} // namespace dos::fs
