// Placeholder DOS file services: every call reports "invalid function" until the file layer over
// the host file system is in place.
#include "platform/dos.h"
#include "platform/dos_host.h"

namespace dos {

// Each service answers with constants and keeps no state, so the order of calls makes no
// difference, and a configuration or fault hook passed in is dropped. Opening, creating and
// seeking leave their output arguments unwritten, so a caller must check the result before using
// them.
uint16_t openFile(const char*, uint8_t, uint16_t&) { return ERROR_INVALID_FUNCTION; }
uint16_t createFile(const char*, uint8_t, uint16_t&) { return ERROR_INVALID_FUNCTION; }
// The count is zeroed even on failure, so a caller that looks at it sees no bytes moved.
uint16_t readFile(uint16_t, void*, uint16_t, uint16_t& n) { n = 0; return ERROR_INVALID_FUNCTION; }
uint16_t writeFile(uint16_t, const void*, uint16_t, uint16_t& n) { n = 0; return ERROR_INVALID_FUNCTION; }
uint16_t seekFile(uint16_t, uint8_t, int32_t, uint32_t&) { return ERROR_INVALID_FUNCTION; }
uint16_t closeFile(uint16_t) { return ERROR_INVALID_FUNCTION; }
uint16_t findFirst(const char*, uint16_t, uint8_t*) { return ERROR_NO_MORE_FILES; }
uint16_t findNext(uint8_t*) { return ERROR_NO_MORE_FILES; }
uint8_t getCurrentDrive() { return 2; }
uint8_t selectDisk(uint8_t) { return 5; }
// An empty string stands for the root directory.
uint16_t getCurrentDirectory(uint8_t, char* buffer) { buffer[0] = 0; return ERROR_NONE; }
uint16_t changeDirectory(const char*) { return ERROR_PATH_NOT_FOUND; }
const char* pathVariable() { return ""; }
void configureFileSystem(const FileSystemConfig&) {}
void resetFileSystem() {}
std::string hostPathFor(const char*) { return {}; }
void setFaultHook(std::function<int(const char*)>) {}

} // namespace dos
