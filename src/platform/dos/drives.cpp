// The drives of the virtual PC over host directories: their mapping, the current drive and the
// current directory of each, the one resolver from DOS paths to host paths, host errors in DOS
// terms and the way disk faults reach the critical-error handler.
#include "platform/dos/dos.h"
#include "platform/dos/fs.h"
#include "platform/dos/host.h"
#include "platform/dos/internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace dos {
namespace fs {
namespace {

constexpr uint8_t DRIVE_C = 2;
constexpr uint8_t DRIVE_D = 3;
constexpr uint8_t MIN_LOGICAL_DRIVES = 5;
constexpr size_t MAX_DIRECTORY_CHARS = 63; // a current directory as function 47h gives it
// Measured on the path as given, with its drive letter and any blanks at its end.
constexpr size_t MAX_PATH_CHARS = 127;

// A drive is absent, present with an empty root (no diskette), or mapped. On a mapped drive an
// empty realRoot turns confinement off: openBeneath then resolves names as the host does.
struct Drive {
    bool present = false;
    std::string root;       // host directory; empty for a diskette drive with no diskette
    std::string realRoot;   // its real path when names must not lead out of it, else empty
    std::vector<Entry> cwd; // kept by host name, so that a changed alias cannot move it
};

// Replaced as a whole by configureFileSystem, which thereby also drops the fault hook and the text
// that pathVariable handed out.
struct FileSystemState {
    std::array<Drive, 26> drives;
    uint8_t current = DRIVE_C;
    std::string hostPath;
    std::string pathText; // the last result of pathVariable
    std::function<int(const char*)> faultHook;
    std::vector<std::pair<dev_t, ino_t>> readOnlyFiles;
};

FileSystemState state;

// Gives "DIR\SUB" without drive or leading backslash, and an empty text at the root, which is the
// form function 47h returns.
std::string joinDos(const std::vector<Entry>& parts) {
    std::string text;
    for (const Entry& part : parts) {
        text += (text.empty() ? "" : "\\") + part.dosName;
    }
    return text;
}

// The components of an absolute host path, with "." and ".." taken lexically.
std::vector<std::string> hostComponents(const std::string& path) {
    // "/a/../b/./c" gives b and c; a ".." with nothing before it is dropped. Links are not looked
    // at, so a path that may contain them goes through realPath first where that matters.
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = std::min(path.find('/', at), path.size());
        std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    return parts;
}

std::string realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool isDirectory(const std::string& hostPath) {
    struct stat st {};
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Links are followed, but only inside the drive: one that leads out makes statUnder fail with
// EXDEV and so counts as no directory.
bool isDirectoryUnder(uint8_t drive, const std::string& relative) {
    struct stat st {};
    return statUnder(drive, relative, st) == 0 && S_ISDIR(st.st_mode);
}

// No leading slash at the root: the result must stay relative, since an absolute path is not
// resolved beneath the drive's directory.
std::string joinRelative(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "/" + name;
}

// Indexes the table directly, so the drive must be below 26; driveExists is the check that takes
// larger numbers.
bool hasNoMedium(uint8_t drive) {
    return state.drives[drive].present && state.drives[drive].root.empty();
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Folds only a to z; other bytes, such as those of accented letters in UTF-8, must match exactly.
bool equalNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return upper(x) == upper(y); });
}

// A DOS path split into its drive and components.
struct ParsedPath {
    uint8_t drive = 0;
    bool absolute = false;
    std::vector<std::string> parts;
    bool trailingSeparator = false;
};

// Only splits the text; nothing but the drive letter is checked against the drives. "C:DIR\SUB"
// gives drive 2, not absolute, parts DIR and SUB; "C:" alone gives no parts and so means C:'s
// current directory. An empty text succeeds too, so a caller that must refuse it has to test for
// it.
uint16_t parsePath(const char* path, ParsedPath& out) {
    if (path == nullptr || std::strlen(path) > MAX_PATH_CHARS) {
        return ERROR_PATH_NOT_FOUND;
    }
    std::string text = path;
    text.erase(text.find_last_not_of(' ') + 1); // blanks after a name pad it, as in DOS
    out = ParsedPath{};
    out.drive = state.current;
    if (text.size() >= 2 && text[1] == ':') {
        char letter = upper(text[0]);
        if (letter < 'A' || letter > 'Z' || !driveExists(uint8_t(letter - 'A'))) {
            return ERROR_PATH_NOT_FOUND;
        }
        out.drive = uint8_t(letter - 'A');
        text.erase(0, 2);
    }
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (!text.empty() && separator(text[0])) {
        out.absolute = true;
        text.erase(0, 1);
    }
    // Only one separator is taken off: "DIR\" is DIR with the flag set, while a second one at the
    // end leaves an empty component, which the loop below refuses.
    if (!text.empty() && separator(text.back())) {
        out.trailingSeparator = true;
        text.pop_back();
    }
    if (text.empty()) {
        return ERROR_NONE;
    }
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = at;
        while (end < text.size() && !separator(text[end])) {
            ++end;
        }
        if (end == at) {
            return ERROR_PATH_NOT_FOUND; // an empty component
        }
        out.parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return ERROR_NONE;
}

// Walks directory components from a place; ".." at the root stays at the root.
Outcome walk(Place& place, const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
        if (part == ".") {
            continue;
        }
        // parts and hostDir shrink together, or relativeOf and hostDir would name different
        // directories. Under a root of "/srv/c", "/srv/c/A" goes back to "/srv/c"; under "/", "/A"
        // has its only slash at 0, which is kept so that "/" remains.
        if (part == "..") {
            if (!place.parts.empty()) {
                place.parts.pop_back();
                size_t slash = place.hostDir.rfind('/');
                place.hostDir.erase(slash == 0 ? 1 : slash);
            }
            continue;
        }
        std::vector<Entry> entries;
        // Each level is listed afresh, because a DOS name exists only as an alias given over the
        // whole listing of its directory.
        if (Outcome o = readListing(place.drive, relativeOf(place), entries); o.error || o.fault) {
            return o;
        }
        const Entry* entry = findEntry(entries, part);
        // The listing also holds links that lead out of the drive; the second test turns those
        // away together with plain files.
        if (entry == nullptr ||
            !isDirectoryUnder(place.drive, relativeOf(place, entry->hostName))) {
            return {ERROR_PATH_NOT_FOUND, 0};
        }
        place.parts.push_back(*entry);
        place.hostDir = joinHost(place.hostDir, entry->hostName);
    }
    return {};
}

// The place a parsed path's directory components lead to.
Outcome walkFrom(const ParsedPath& parsed, const std::vector<std::string>& parts, Place& out) {
    const Drive& drive = state.drives[parsed.drive];
    if (hasNoMedium(parsed.drive) || !isDirectory(drive.root)) {
        return {0, ENOMEDIUM}; // no diskette, or a mapped directory that is not there
    }
    out = Place{};
    out.drive = parsed.drive;
    out.hostDir = drive.root;
    // A relative path starts from the current directory of its own drive, which need not be the
    // current drive. The stored host names are used, not the DOS names.
    if (!parsed.absolute) {
        for (const Entry& part : drive.cwd) {
            out.parts.push_back(part);
            out.hostDir = joinHost(out.hostDir, part.hostName);
        }
    }
    if (Outcome o = walk(out, parts); o.error || o.fault) {
        return o;
    }
    if (!isDirectoryUnder(out.drive, relativeOf(out))) {
        return {ERROR_PATH_NOT_FOUND, 0}; // a current directory that is gone or now leads out
    }
    return {};
}

// The DOS components under a drive's root of an existing host directory, through the names
// the drive's listings give; false when it has none there.
bool dosPartsOf(uint8_t drive, const std::vector<std::string>& hostParts,
                std::vector<Entry>& dosParts) {
    const Drive& d = state.drives[drive];
    std::vector<std::string> rootParts = hostComponents(d.root);
    std::vector<std::string> realParts = hostComponents(d.realRoot.empty() ? d.root : d.realRoot);
    const std::vector<std::string>* prefix = nullptr;
    // The root is tried as mapped, then by its real path, since the directory asked for may be
    // spelled either way. With a root "/home/dos" that links to "/data/dos", both "/home/dos/BIN"
    // and "/data/dos/BIN" leave BIN. A root of "/" has no components and matches every path.
    for (const auto* candidate : {&rootParts, &realParts}) {
        if (candidate->size() <= hostParts.size() &&
            std::equal(candidate->begin(), candidate->end(), hostParts.begin())) {
            prefix = candidate;
            break;
        }
    }
    if (prefix == nullptr) {
        return false;
    }
    dosParts.clear();
    std::string dir;
    for (size_t i = prefix->size(); i < hostParts.size(); ++i) {
        std::vector<Entry> entries;
        if (Outcome o = readListing(drive, dir, entries); o.error || o.fault) {
            return false;
        }
        // Host names are compared exactly here, with case, because hostParts comes from the host
        // and not from what a user typed.
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.hostName == hostParts[i]; });
        if (it == entries.end()) {
            return false;
        }
        dosParts.push_back(*it);
        dir = joinRelative(dir, it->hostName);
    }
    // A directory nested too deep for function 47h counts as having no DOS form, even though it
    // lies on the drive.
    return isDirectoryUnder(drive, dir) && joinDos(dosParts).size() <= MAX_DIRECTORY_CHARS;
}

// The DOS names of a drive's current directory as its listings give them now; a directory that
// is gone keeps the names it had.
void refreshDosNames(uint8_t drive) {
    std::string dir;
    // Works down from the root, as each listing needs the host path of the level above. Stopping
    // early leaves the deeper names as they were.
    for (Entry& part : state.drives[drive].cwd) {
        std::vector<Entry> entries;
        if (Outcome o = readListing(drive, dir, entries); o.error || o.fault) {
            return;
        }
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.hostName == part.hostName; });
        if (it == entries.end()) {
            return;
        }
        part.dosName = it->dosName;
        dir = joinRelative(dir, part.hostName);
    }
}

// The DOS form "X:\DIR\SUB" of an absolute host directory; empty when it has none.
std::string dosFormOf(const std::string& hostDir) {
    std::vector<std::string> hostParts = hostComponents(hostDir);
    // The lowest letter wins when a directory lies on several drives: one under both C: and D:
    // gets its C: form. The root itself gives "C:\".
    for (uint8_t drive = 0; drive < state.drives.size(); ++drive) {
        std::vector<Entry> parts;
        if (!state.drives[drive].root.empty() && dosPartsOf(drive, hostParts, parts)) {
            return std::string(1, char('A' + drive)) + ":\\" + joinDos(parts);
        }
    }
    return {};
}

void mapDrive(uint8_t drive, const std::string& hostDir) {
    Drive& d = state.drives[drive];
    d = Drive{};
    d.present = true;
    d.root = hostDir;
    // "/srv/c//" becomes "/srv/c", while "/" keeps its one slash; joinHost and the ".." step in
    // walk rely on this form.
    while (d.root.size() > 1 && d.root.back() == '/') {
        d.root.pop_back();
    }
    if (d.root.empty()) {
        d.root = "/";
    }
    std::string real = realPath(d.root);
    // A directory that really is "/" leaves nothing to confine, so realRoot stays empty. One that
    // cannot be resolved gets its own path instead: left empty, it would switch confinement off
    // should the directory appear later.
    if (real != "/") {
        d.realRoot = real.empty() ? d.root : real;
    }
}

std::string currentHostDirectory() {
    std::array<char, PATH_MAX> buffer{};
    return ::getcwd(buffer.data(), buffer.size()) ? std::string(buffer.data()) : std::string("/");
}

} // namespace

// notFound lets the caller say what ENOENT means for it: a missing file (2) or a missing directory
// on the way (3).
uint16_t dosErrorFor(int err, uint16_t notFound) {
    switch (err) {
    case 0:
        return ERROR_NONE;
    case ENOENT:
        return notFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EXDEV: // a link out of its drive
        return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default: // EACCES, EPERM, EISDIR, EBUSY, a full directory, ...
        return ERROR_ACCESS_DENIED;
    }
}

// Sorts a host error into one of two ways out: a fault, kept as errno, which carryOut puts to the
// critical-error handler, or a plain DOS error returned to the program. A full disk is a fault
// only when the caller asks for it; otherwise it ends as access denied.
Outcome outcomeFor(int err, uint16_t notFound, bool spaceIsFault) {
    if (err == EIO || err == EROFS || err == ENOMEDIUM ||
        (spaceIsFault && (err == ENOSPC || err == EDQUOT))) {
        return {0, err};
    }
    return {dosErrorFor(err, notFound), 0};
}

int injectedFault(const char* operation) {
    return state.faultHook ? state.faultHook(operation) : 0;
}

// Runs attempt until it ends without a fault or the handler stops asking for a retry. The attempt
// may therefore run many times and must start over cleanly each time. Ignore returns ERROR_NONE
// with ignored set, so the caller must look at ignored before using any result the attempt should
// have filled.
uint16_t carryOut(const Access& access, const std::function<Outcome()>& attempt, bool& ignored) {
    ignored = false;
    for (;;) {
        Outcome outcome = attempt();
        if (outcome.fault == 0) {
            return outcome.error;
        }
        // A read-only file system is reported as a write even when the access was not marked as
        // one, in step with its code below.
        bool writing = access.writing || outcome.fault == EROFS;
        // The codes are those of INT 24h: 0 write-protected, 2 drive not ready, 10 write fault, 11
        // read fault. A missing diskette is 2 whether reading or writing.
        uint16_t code = outcome.fault == EROFS       ? 0
                        : outcome.fault == ENOMEDIUM ? 2
                        : writing                    ? 10
                                                     : 11;
        uint16_t device = uint16_t(access.drive | access.area | (writing ? DEVICE_WRITING : 0));
        int answer = raiseCriticalError(code, device);
        if (answer == CRITICAL_RETRY) {
            continue;
        }
        if (answer == CRITICAL_IGNORE) {
            ignored = true;
            return ERROR_NONE;
        }
        return ERROR_FAIL_I24;
    }
}

std::string joinHost(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Without a host name the file was not found in the listing, so the path takes the DOS name: the
// name it would be created under.
std::string hostPathOf(const Target& target) {
    return joinHost(target.dir.hostDir,
                    target.hostName.empty() ? fcbToName(target.fcb) : target.hostName);
}

// Takes the letter as typed without asking whether the drive exists; a path without one belongs to
// the current drive.
uint8_t driveOf(const char* path) {
    if (path != nullptr && path[0] != 0 && path[1] == ':') {
        char letter = upper(path[0]);
        if (letter >= 'A' && letter <= 'Z') {
            return uint8_t(letter - 'A');
        }
    }
    return state.current;
}

// Built from host names with "/" between them; empty at the drive's root, which openBeneath takes
// as the root directory itself.
std::string relativeOf(const Place& place) {
    std::string text;
    for (const Entry& part : place.parts) {
        text = joinRelative(text, part.hostName);
    }
    return text;
}

std::string relativeOf(const Place& place, const std::string& hostName) {
    return joinRelative(relativeOf(place), hostName);
}

std::string relativeOf(const Target& target) {
    return relativeOf(target.dir,
                      target.hostName.empty() ? fcbToName(target.fcb) : target.hostName);
}

// Returns a descriptor the caller must close, or a negated errno.
int openUnder(uint8_t drive, const std::string& relative, int flags, mode_t mode) {
    const Drive& d = state.drives[drive];
    return openBeneath(d.root, d.realRoot, relative, flags, mode);
}

// Returns 0 or a positive errno, unlike openUnder. O_PATH needs no read permission on the file
// itself, so unreadable files can be examined too.
int statUnder(uint8_t drive, const std::string& relative, struct stat& st) {
    UniqueFd fd(openUnder(drive, relative, O_PATH));
    if (fd.get() < 0) {
        return -fd.get();
    }
    return ::fstat(fd.get(), &st) == 0 ? 0 : errno;
}

bool isReadOnly(int fd, unsigned mode) {
    // Tested apart from the access check below, which a privileged user passes even on a file
    // without a single write bit.
    if ((mode & 0222) == 0) {
        return true;
    }
    struct stat st {};
    // Compared by device and inode, so the file is recognised under any of its names, links
    // included.
    if (!state.readOnlyFiles.empty() && ::fstat(fd, &st) == 0 &&
        std::find(state.readOnlyFiles.begin(), state.readOnlyFiles.end(),
                  std::make_pair(st.st_dev, st.st_ino)) != state.readOnlyFiles.end()) {
        return true; // a file the run reads
    }
    if (::faccessat(fd, "", W_OK, AT_EMPTY_PATH) == 0) {
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return true;
    }
    // A kernel without faccessat2: the descriptor's own name in /proc.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::access(self.c_str(), W_OK) != 0;
}

bool driveExists(uint8_t drive) {
    return drive < state.drives.size() && state.drives[drive].present;
}

// DOS names go first over the whole listing, so an alias wins over another entry's host name that
// differs only in case. The result points into entries and lasts only as long as that vector is
// left unchanged.
const Entry* findEntry(const std::vector<Entry>& entries, const std::string& typed) {
    FcbName fcb;
    if (toFcb(typed, false, fcb)) {
        std::string dosName = fcbToName(fcb);
        for (const Entry& entry : entries) {
            if (entry.dosName == dosName) {
                return &entry;
            }
        }
    }
    for (const Entry& entry : entries) {
        if (equalNoCase(entry.hostName, typed)) {
            return &entry;
        }
    }
    return nullptr;
}

// Gives every name in a directory with its DOS alias. entries is replaced only on success; after
// an error or a fault it holds what it held before.
Outcome readListing(uint8_t drive, const std::string& relative, std::vector<Entry>& entries) {
    if (hasNoMedium(drive)) {
        return {0, ENOMEDIUM};
    }
    UniqueFd fd(openUnder(drive, relative, O_RDONLY | O_DIRECTORY));
    if (fd.get() < 0) {
        return outcomeFor(-fd.get(), ERROR_PATH_NOT_FOUND);
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
    if (!dir) {
        return outcomeFor(errno, ERROR_PATH_NOT_FOUND);
    }
    fd.release(); // the stream owns it now
    const bool confined = !state.drives[drive].realRoot.empty();
    std::vector<std::string> names;
    std::vector<std::string> leadingOut;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno, cleared before each
        // call, tells them apart after the loop.
        errno = 0;
        const dirent* d = ::readdir(dir.get());
        if (d == nullptr) {
            break;
        }
        std::string name = d->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        // Only links can lead out, and some file systems do not report the type, so just these two
        // kinds pay for a stat. Such a name stays in the list, marked, and still takes part when
        // aliases are given.
        if (confined && (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) &&
            statUnder(drive, joinRelative(relative, name), st) == EXDEV) {
            leadingOut.push_back(name);
        }
        names.push_back(std::move(name));
    }
    if (errno != 0) {
        return outcomeFor(errno, ERROR_PATH_NOT_FOUND);
    }
    // The host gives names in no fixed order; sorting makes the aliases depend on the set of names
    // alone.
    std::sort(names.begin(), names.end());
    std::vector<std::string> dosNames = assignDosNames(names);
    entries.clear();
    for (size_t i = 0; i < names.size(); ++i) {
        // Must be looked up before the next line moves the name away.
        bool out = std::find(leadingOut.begin(), leadingOut.end(), names[i]) != leadingOut.end();
        entries.push_back(Entry{std::move(names[i]), std::move(dosNames[i]), out});
    }
    return {};
}

Outcome resolveDirectory(const char* path, Place& out) {
    ParsedPath parsed;
    if (uint16_t error = parsePath(path, parsed)) {
        return {error, 0};
    }
    if (Outcome o = walkFrom(parsed, parsed.parts, out); o.error || o.fault) {
        return o;
    }
    // The limit counts the separators: "GAMES\NEW" is 9 characters. With its closing zero the
    // longest text fills the 64 bytes of function 47h.
    if (joinDos(out.parts).size() > MAX_DIRECTORY_CHARS) {
        return {ERROR_PATH_NOT_FOUND, 0};
    }
    return {};
}

// Success does not mean that the file exists. For a name, an empty out.hostName says that the
// listing has no such entry; for a valid pattern the listing is not read and hostName is empty in
// any case.
Outcome resolveTarget(const char* path, LastPart kind, Target& out) {
    ParsedPath parsed;
    if (uint16_t error = parsePath(path, parsed)) {
        return {error, 0};
    }
    if (parsed.parts.empty() || parsed.trailingSeparator) {
        return {ERROR_FILE_NOT_FOUND, 0};
    }
    out = Target{};
    out.typed = parsed.parts.back();
    std::vector<std::string> dirParts(parsed.parts.begin(), parsed.parts.end() - 1);
    if (Outcome o = walkFrom(parsed, dirParts, out.dir); o.error || o.fault) {
        return o;
    }
    if (out.typed == "." || out.typed == "..") {
        return {ERROR_ACCESS_DENIED, 0}; // a directory, not a file
    }
    // Wildcards are accepted only for a pattern; for a name they make it invalid as a DOS name.
    bool valid = toFcb(out.typed, kind == LastPart::Pattern, out.fcb);
    if (kind == LastPart::Pattern && valid) {
        return {};
    }
    // A name, or a pattern without wildcards that is no DOS name: it may still be a host name.
    std::vector<Entry> entries;
    if (Outcome o = readListing(out.dir.drive, relativeOf(out.dir), entries); o.error || o.fault) {
        return o;
    }
    // The FCB is taken from the entry's alias, not from the typed text, so a file reached by its
    // long host name carries its DOS name from here on.
    if (const Entry* entry = findEntry(entries, out.typed)) {
        out.hostName = entry->hostName;
        toFcb(entry->dosName, false, out.fcb);
        return {};
    }
    // A valid DOS name that is missing is no error here, since the caller may want to create it; a
    // name without a DOS form cannot be created and is not found.
    return {valid ? ERROR_NONE : ERROR_FILE_NOT_FOUND, 0};
}

} // namespace fs

using namespace fs;

void configureFileSystem(const FileSystemConfig& config) {
    // Handles and searches are cleared before the drives under them are replaced. A fault hook has
    // to be set after this call, as the new state starts without one.
    resetHandles();
    resetSearches();
    state = FileSystemState{};
    state.hostPath = config.hostPath;
    state.readOnlyFiles = config.readOnlyFiles;
    state.drives[0].present = true; // diskette drives with no diskette
    state.drives[1].present = true;
    mapDrive(DRIVE_C, config.rootDirectory);
    for (const auto& [letter, hostDir] : config.drives) {
        // C: comes from rootDirectory alone, so an entry for it is passed over; A: and B: may be
        // mapped and then hold a directory like the others.
        char l = upper(letter);
        if (l >= 'A' && l <= 'Z' && l != 'C') {
            mapDrive(uint8_t(l - 'A'), hostDir);
        }
    }
    state.current = DRIVE_C;
    std::string start =
        config.startDirectory.empty() ? currentHostDirectory() : config.startDirectory;
    std::string realStart = realPath(start);
    if (realStart.empty()) {
        return; // no such directory: C:'s root stays current
    }
    std::vector<Entry> parts;
    // Inside C:, the start becomes C:'s current directory. Links are already resolved in
    // realStart, which is why dosPartsOf also compares with the real root.
    if (dosPartsOf(DRIVE_C, hostComponents(realStart), parts)) {
        state.drives[DRIVE_C].cwd = parts;
        return;
    }
    // A start outside C:, or without a DOS form there, becomes the root of the first free drive
    // from D: on, and that drive becomes current. With D: and E: mapped it is F:; with none free
    // up to Z:, C:'s root stays current.
    uint8_t drive = DRIVE_D;
    while (drive < state.drives.size() && state.drives[drive].present) {
        ++drive;
    }
    if (drive < state.drives.size()) {
        mapDrive(drive, realStart);
        state.current = drive;
    }
}

void resetFileSystem() {
    FileSystemConfig config;
    const char* path = std::getenv("PATH");
    config.hostPath = path ? path : "";
    configureFileSystem(config);
}

void setFaultHook(std::function<int(const char*)> hook) {
    state.faultHook = std::move(hook);
}

// A path without a file name in it, such as "C:\" or "DIR\", fails as a target and is then
// resolved as a directory. A valid name that does not exist still gives the path it would have.
// Faults do not reach the critical-error handler here; the result is empty.
std::string hostPathFor(const char* dosPath) {
    Target target;
    if (Outcome o = resolveTarget(dosPath, LastPart::Name, target); !o.error && !o.fault) {
        return hostPathOf(target);
    }
    Place place;
    if (Outcome o = resolveDirectory(dosPath, place); !o.error && !o.fault) {
        return place.hostDir;
    }
    return {};
}

uint8_t getCurrentDrive() {
    checkBreak();
    return state.current;
}

uint8_t selectDisk(uint8_t drive) {
    checkBreak();
    if (driveExists(drive)) {
        state.current = drive;
    }
    // The count is the highest letter in use, gaps included, and at least 5: with A:, B:, C: and
    // G: present it is 7.
    uint8_t count = MIN_LOGICAL_DRIVES;
    for (uint8_t d = 0; d < state.drives.size(); ++d) {
        if (state.drives[d].present) {
            count = std::max<uint8_t>(count, uint8_t(d + 1));
        }
    }
    return count;
}

uint16_t getCurrentDirectory(uint8_t drive, char* buffer) {
    checkBreak();
    uint8_t d = drive == 0 ? state.current : uint8_t(drive - 1);
    if (!driveExists(d)) {
        return ERROR_INVALID_DRIVE;
    }
    // Files added or removed since the last change of directory may have altered the aliases, so
    // the names are read again before they are shown.
    refreshDosNames(d);
    std::string text = joinDos(state.drives[d].cwd);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return ERROR_NONE;
}

uint16_t changeDirectory(const char* path) {
    checkBreak();
    ParsedPath parsed;
    // Parsed ahead of the attempt to learn which drive to name to the critical-error handler, and
    // so that a malformed path is refused without calling it.
    if (uint16_t error = parsePath(path, parsed)) {
        return error;
    }
    // parsePath takes an empty text as the current directory, which is not a valid request here.
    if (path[0] == 0) {
        return ERROR_PATH_NOT_FOUND;
    }
    Place place;
    bool ignored = false;
    uint16_t error = carryOut(
        {"chdir", parsed.drive, false, DEVICE_AREA_DIRECTORY},
        [&]() -> Outcome {
            if (int e = injectedFault("chdir")) {
                return outcomeFor(e, ERROR_PATH_NOT_FOUND);
            }
            // Resolved inside the attempt, so that a retry looks at the disk again instead of at
            // the failed result.
            if (Outcome o = resolveDirectory(path, place); o.error || o.fault) {
                return o;
            }
            // A directory whose names cannot be read cannot become current: every listing and
            // every name in it would fail from then on.
            UniqueFd dir(openUnder(place.drive, relativeOf(place), O_RDONLY | O_DIRECTORY));
            return dir.get() < 0 ? outcomeFor(-dir.get(), ERROR_PATH_NOT_FOUND) : Outcome{};
        },
        ignored);
    if (ignored) {
        return ERROR_PATH_NOT_FOUND; // an unreadable directory cannot become current
    }
    if (error == ERROR_NONE) {
        // Only the directory of the drive named in the path changes; the current drive stays as it
        // is.
        state.drives[place.drive].cwd = place.parts;
    }
    return error;
}

// Translated anew on each call, because drives and aliases can change. With C: on "/srv/c",
// "/srv/c/BIN:/opt" gives "C:\BIN" if no drive holds "/opt". The returned text lasts until the
// next call or a new configuration.
const char* pathVariable() {
    checkBreak();
    state.pathText.clear();
    size_t at = 0;
    const std::string& path = state.hostPath;
    while (at <= path.size()) {
        size_t end = std::min(path.find(':', at), path.size());
        std::string entry = path.substr(at, end - at);
        at = end + 1;
        if (entry.empty() || entry[0] != '/') {
            continue; // relative entries have no DOS form
        }
        std::string dosForm = dosFormOf(entry);
        if (!dosForm.empty()) {
            state.pathText += (state.pathText.empty() ? "" : ";") + dosForm;
        }
    }
    return state.pathText.c_str();
}

} // namespace dos
