// Pieces of the file layer shared by its source files: DOS names, the drives and the one
// resolver from DOS paths to host paths, and the way host faults reach the critical-error
// handler. Not for the program's parts.
#pragma once

#include "platform/pc/unique_fd.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dos::fs {

// ---- DOS names (names.cpp) ----

// A name in the 11-character directory form: 8 name and 3 extension characters, blank padded;
// '?' matches any character there.
using FcbName = std::array<char, 11>;

// A character DOS allows in a file name (the name as typed, before upper-casing).
bool isNameChar(char c);
// A typed name component in DOS form: upper case, name cut to 8 and extension to 3 characters as
// DOS does. False when it is no valid name (empty, several points, a character DOS does not
// allow; '*' and '?' only when wildcards are allowed).
bool toFcb(const std::string& typed, bool wildcards, FcbName& out);
std::string fcbToName(const FcbName& fcb);
bool fcbMatches(const FcbName& pattern, const FcbName& name);
// The DOS names of a directory's host names (sorted): valid upper-case-able 8.3 names keep their
// upper-case form, the others get an alias NAME~n.EXT; the same list always gives the same names.
std::vector<std::string> assignDosNames(const std::vector<std::string>& hostNames);

// ---- Host descriptors under a drive (beneath.cpp) ----

// An owned host descriptor (negative: none, or -errno of the open that failed).
using UniqueFd = pc::UniqueFd;

// Opens relative (host names joined by '/'; empty for the directory itself) under the host
// directory rootDir, with open's flags and mode. When realRoot is empty the directory is the
// host's root and names resolve as anywhere on the host. Otherwise every step stays inside the
// tree of rootDir, whose real path is realRoot: ".." never leads above it and a link is followed
// only to a place inside it (an absolute one through either form of the directory's path); a
// way out fails with EXDEV. Returns the descriptor, or -errno.
int openBeneath(const std::string& rootDir, const std::string& realRoot,
                const std::string& relative, int flags, mode_t mode = 0);
// For tests: whether the kernel's resolver (openat2) is tried before the walk that does without.
void useKernelResolver(bool on);

// ---- Faults and errors (drives.cpp) ----

// The outcome of one attempt at a host operation: a DOS error code, or a host errno that is a
// disk fault and goes to the critical-error handler.
struct Outcome {
    uint16_t error = 0;
    int fault = 0;
};

// DOS error code for a host errno; notFound is the code for ENOENT (2 for a file, 3 for a path).
uint16_t dosErrorFor(int err, uint16_t notFound);
// An errno that is a fault of the disk (EIO, EROFS, no medium) and, where space counts as one,
// ENOSPC: the outcome for it, a fault or a plain DOS error.
Outcome outcomeFor(int err, uint16_t notFound, bool spaceIsFault = false);

// What a host operation touches, for the critical-error device word.
struct Access {
    const char* operation; // name given to the fault hook
    uint8_t drive;         // 0 = A
    bool writing;
    uint16_t area; // DEVICE_AREA_*
};

// The errno the fault hook injects into the host call about to be made (0: none).
int injectedFault(const char* operation);

// Runs attempt until it ends in something other than a disk fault answered with retry. Returns
// the DOS error (0 for success); `ignored` is set when the handler answered ignore, and the
// result is then 0. A fail answer gives ERROR_FAIL_I24.
uint16_t carryOut(const Access& access, const std::function<Outcome()>& attempt, bool& ignored);

// ---- Drives and the resolver (drives.cpp) ----

struct Entry {
    std::string hostName;
    std::string dosName;
    // A link on a confined drive that leads out of it: a name that is taken, but that no listing
    // shows and that is neither opened nor replaced.
    bool leadsOut = false;
};

// A directory of a drive.
struct Place {
    uint8_t drive = 0;
    std::vector<Entry> parts; // its directories from the root
    std::string hostDir;      // host path of the directory
};

// The last component of a path, looked up in its directory.
struct Target {
    Place dir;
    std::string typed;    // the component as typed
    FcbName fcb{};        // its DOS form (the found entry's DOS name when named by host name)
    std::string hostName; // the host entry it names, empty when none (always for a pattern)
};

// How the last component of a path is taken.
enum class LastPart { Name, Pattern };

// The host listing of a directory of a drive (relative: its host path under the drive's root),
// sorted, with DOS names; an outcome for a failed read. On a confined drive, links that lead out
// of it are marked.
Outcome readListing(uint8_t drive, const std::string& relative, std::vector<Entry>& entries);
// Resolves a path whose every component is a directory.
Outcome resolveDirectory(const char* path, Place& out);
// Resolves the directory of a path and looks its last component up there.
Outcome resolveTarget(const char* path, LastPart kind, Target& out);
// The entry of a listing that a typed component names, through its DOS name or its host name
// (case-insensitive); nullptr when none.
const Entry* findEntry(const std::vector<Entry>& entries, const std::string& typed);

bool driveExists(uint8_t drive);
// The drive a path names (its letter, else the current drive).
uint8_t driveOf(const char* path);
std::string joinHost(const std::string& dir, const std::string& name);
// The host path of a target: its entry, or the name it would be created under.
std::string hostPathOf(const Target& target);
// The host path of a directory under its drive's root ("" for the root), and of a name in it.
std::string relativeOf(const Place& place);
std::string relativeOf(const Place& place, const std::string& hostName);
// The host path of a target under its drive's root: its entry, or the name it would be created
// under.
std::string relativeOf(const Target& target);

// Opens a path under a drive's root (see openBeneath); the descriptor or -errno.
int openUnder(uint8_t drive, const std::string& relative, int flags, mode_t mode = 0);
// The status of what a path under a drive's root names, links followed inside the drive; 0 or
// the errno.
int statUnder(uint8_t drive, const std::string& relative, struct stat& st);

// A host file DOS shows as read-only: one the user cannot write, one with no write permission,
// or one the run reads (fd: a descriptor of it, O_PATH will do).
bool isReadOnly(int fd, unsigned mode);

// Put back by configureFileSystem (files.cpp, find.cpp).
void resetHandles();
void resetSearches();

} // namespace dos::fs
