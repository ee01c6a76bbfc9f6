// Fuzzes the tape image input: any bytes, under any of the image names, must give a clean
// refusal or a source that plays (a bounded walk here) without a crash or a hang.
#include "platform/deck/files.h"

#include <libspectrum.h>

#include <cstddef>
#include <cstdint>
#include <string>

// libspectrum leaks on some damaged files (its CSW reader, for one): not the leaks to look for.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libspectrum.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const NAMES[] = {"f.tzx", "f.tap", "f.csw", "f.pzx",
                                        "f.spc", "f.sta", "f.ltp", "f"};
    if (size == 0) {
        return 0;
    }
    std::string name = NAMES[data[0] % (sizeof NAMES / sizeof NAMES[0])];
    // libspectrum's Warajevo reader has faults of its own on damaged files (overlapping copies);
    // they are the library's, not ours, and would hide everything else.
    libspectrum_id_t type = LIBSPECTRUM_ID_UNKNOWN;
    pc::initLibspectrum();
    bool bzip2 = size >= 4 && data[1] == 'B' && data[2] == 'Z' && data[3] == 'h'; // refused
    if (!bzip2 &&
        libspectrum_identify_file(&type, name.c_str(), data + 1, size - 1) ==
            LIBSPECTRUM_ERROR_NONE &&
        type == LIBSPECTRUM_ID_TAPE_WARAJEVO) {
        return 0;
    }
    std::string error;
    auto source = pc::openImageTapeSource(data + 1, size - 1, name, error);
    if (!source) {
        return 0;
    }
    pc::TapeSpan span = source->spanAt(0);
    for (int i = 0; i < 100000 && span.until != UINT64_MAX; ++i) {
        span = source->spanAt(span.until);
    }
    return 0;
}
