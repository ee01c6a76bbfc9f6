// The host side of the DOS layer: which host directories the drives are, and what a test or the
// front end may do to it. Not for the program's parts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace dos {

struct FileSystemConfig {
    // Host directory the program was started in (C:'s current directory, or D:'s root when its
    // DOS form is too long).
    std::string startDirectory;
    // Extra mappings, drive letter (upper case) to host directory; A: and B: stay diskette
    // drives with no diskette unless mapped here.
    std::map<char, std::string> drives;
    // The host PATH; converted to DOS form.
    std::string hostPath;
    // Host directory that is C:'s root (the host's root by default; tests give a temporary one).
    std::string rootDirectory = "/";
    // Host files the run reads (the tape input, the key script), as device and inode: DOS shows
    // them read-only, so that no name or link of them is ever written or replaced.
    std::vector<std::pair<dev_t, ino_t>> readOnlyFiles;
};

// Resets the file layer: closes every handle, forgets the searches and the fault hook, applies
// the mapping. The host PATH is taken as given (resetFileSystem reads the environment's).
void configureFileSystem(const FileSystemConfig& config);
void resetFileSystem(); // the default: C: = "/", current directory = the process's cwd

// The host path a DOS path resolves to (for tests and front ends); empty when it does not.
std::string hostPathFor(const char* dosPath);

// A test hook: called before each host file operation with a short name of the operation
// ("open", "create", "read", "write", "seek", "close", "find", "chdir"); a nonzero result makes
// the host call fail with that errno value (EIO, ENOSPC, EROFS, ...). It is called once for each
// attempt of a DOS call, so a retry after the critical-error handler asks it again; ENOSPC on
// "write" is a full disk (a short write), on "create" a disk fault.
void setFaultHook(std::function<int(const char* operation)> hook);

} // namespace dos
