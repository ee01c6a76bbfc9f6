// DOS directory search (find first / find next) over host directory listings. Each search is a
// snapshot of the matching entries taken by find first, kept in a small table; the find-data
// block's reserved area holds the search's number and the position reached, so searches may be
// interleaved and a block may be copied.
#include "platform/dos/dos.h"
#include "platform/dos/fs.h"
#include "platform/dos/internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <deque>

namespace dos {
namespace fs {
namespace {

constexpr size_t MAX_SEARCHES = 64; // the oldest search is forgotten beyond this
constexpr size_t RESERVED_ID = 0;   // 4 bytes: the search's number
constexpr size_t RESERVED_NEXT = 4; // 4 bytes: the position of the next entry
constexpr uint8_t SEARCHED_ATTRIBUTES = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;

struct Found {
    std::string name;
    uint8_t attributes = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t size = 0;
};

struct Search {
    uint32_t id = 0;
    std::vector<Found> found;
};

struct SearchTable {
    std::deque<Search> searches;
    uint32_t nextId = 1;
};

SearchTable table;

void putWord(uint8_t* at, uint16_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

void putLong(uint8_t* at, uint32_t value) {
    putWord(at, uint16_t(value));
    putWord(at + 2, uint16_t(value >> 16));
}

uint32_t getLong(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// A host entry (relative: its path under its drive's root) as DOS shows it: attributes, time
// and date of the last change, size. A link that leads nowhere or out of the drive is shown only
// when asked for by its name (the name is taken): as a system file, from the link itself.
bool describe(uint8_t drive, const std::string& relative, const std::string& hostName,
              const std::string& dosName, bool byName, Found& out) {
    UniqueFd fd(openUnder(drive, relative, O_PATH));
    if (fd.get() < 0 && byName) {
        fd = UniqueFd(openUnder(drive, relative, O_PATH | O_NOFOLLOW));
    }
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        return false;
    }
    out.name = dosName;
    out.attributes = S_ISDIR(st.st_mode)   ? ATTR_DIRECTORY
                     : S_ISREG(st.st_mode) ? ATTR_ARCHIVE
                                           : ATTR_SYSTEM;
    if (!hostName.empty() && hostName[0] == '.') {
        out.attributes |= ATTR_HIDDEN;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) && isReadOnly(fd.get(), st.st_mode)) {
        out.attributes |= ATTR_READ_ONLY;
    }
    std::tm t{};
    localtime_r(&st.st_mtime, &t);
    if (t.tm_year < 80) {
        t = std::tm{};
        t.tm_year = 80; // DOS dates begin in 1980
        t.tm_mday = 1;
    }
    out.date = uint16_t(std::min(t.tm_year - 80, 127) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    out.time = uint16_t(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
    out.size = S_ISREG(st.st_mode) ? uint32_t(std::min<off_t>(st.st_size, UINT32_MAX)) : 0;
    return true;
}

bool attributesMatch(uint8_t entry, uint16_t wanted) {
    return (entry & SEARCHED_ATTRIBUTES & ~wanted) == 0;
}

bool hasWildcards(const std::string& typed) {
    return typed.find_first_of("*?") != std::string::npos;
}

// The entries of a target's directory that its pattern and the attributes select, in host order.
Outcome collect(const Target& target, uint16_t attributes, std::vector<Found>& found) {
    found.clear();
    if (attributes == ATTR_VOLUME) {
        return {}; // only the volume label is asked for, and there is none
    }
    const uint8_t drive = target.dir.drive;
    const std::string dir = relativeOf(target.dir);
    std::vector<Entry> entries;
    if (Outcome o = readListing(drive, dir, entries); o.error || o.fault) {
        return o;
    }
    auto consider = [&](const std::string& relative, const std::string& hostName,
                        const std::string& dosName, bool byName) {
        Found entry;
        if (describe(drive, relative, hostName, dosName, byName, entry) &&
            attributesMatch(entry.attributes, attributes)) {
            found.push_back(std::move(entry));
        }
    };
    if (!hasWildcards(target.typed)) {
        // One name, through either of its forms: what a create or an open of it would meet.
        if (const Entry* entry = findEntry(entries, target.typed)) {
            consider(relativeOf(target.dir, entry->hostName), entry->hostName, entry->dosName,
                     true);
        }
        return {};
    }
    if (!target.dir.parts.empty()) {
        FcbName dot, dotDot;
        dot.fill(' ');
        dotDot.fill(' ');
        dot[0] = dotDot[0] = dotDot[1] = '.';
        if (fcbMatches(target.fcb, dot)) {
            consider(dir, "", ".", false);
        }
        if (fcbMatches(target.fcb, dotDot)) {
            Place parent = target.dir;
            parent.parts.pop_back();
            consider(relativeOf(parent), "", "..", false);
        }
    }
    for (const Entry& entry : entries) {
        FcbName fcb;
        if (!entry.leadsOut && toFcb(entry.dosName, false, fcb) && fcbMatches(target.fcb, fcb)) {
            consider(relativeOf(target.dir, entry.hostName), entry.hostName, entry.dosName, false);
        }
    }
    return {};
}

void fill(uint8_t* findData, uint32_t id, uint32_t next, const Found& entry) {
    std::memset(findData, 0, FIND_DATA_BYTES);
    putLong(findData + RESERVED_ID, id);
    putLong(findData + RESERVED_NEXT, next);
    findData[FIND_DATA_ATTRIBUTE] = entry.attributes;
    putWord(findData + FIND_DATA_TIME, entry.time);
    putWord(findData + FIND_DATA_DATE, entry.date);
    putLong(findData + FIND_DATA_SIZE, entry.size);
    std::memcpy(findData + FIND_DATA_NAME, entry.name.c_str(), entry.name.size() + 1);
}

} // namespace

void resetSearches() {
    table = SearchTable{};
}

} // namespace fs

using namespace fs;

uint16_t findFirst(const char* pattern, uint16_t attributes, uint8_t* findData) {
    checkBreak();
    Search search;
    bool ignored = false;
    uint16_t error = carryOut(
        {"find", driveOf(pattern), false, DEVICE_AREA_DIRECTORY},
        [&]() -> Outcome {
            if (int e = injectedFault("find")) {
                return outcomeFor(e, ERROR_PATH_NOT_FOUND);
            }
            Target target;
            Outcome o = resolveTarget(pattern, LastPart::Pattern, target);
            if (o.error || o.fault) {
                return o;
            }
            return collect(target, attributes, search.found);
        },
        ignored);
    if (ignored) {
        return ERROR_NO_MORE_FILES; // an unreadable directory lists nothing
    }
    if (error != ERROR_NONE) {
        return error;
    }
    if (search.found.empty()) {
        return ERROR_FILE_NOT_FOUND;
    }
    search.id = table.nextId++;
    fill(findData, search.id, 1, search.found.front());
    table.searches.push_back(std::move(search));
    if (table.searches.size() > MAX_SEARCHES) {
        table.searches.pop_front();
    }
    return ERROR_NONE;
}

uint16_t findNext(uint8_t* findData) {
    checkBreak();
    uint32_t id = getLong(findData + RESERVED_ID);
    uint32_t next = getLong(findData + RESERVED_NEXT);
    for (const Search& search : table.searches) {
        if (search.id == id) {
            if (next >= search.found.size()) {
                return ERROR_NO_MORE_FILES;
            }
            fill(findData, id, next + 1, search.found[next]);
            return ERROR_NONE;
        }
    }
    return ERROR_NO_MORE_FILES;
}

} // namespace dos
