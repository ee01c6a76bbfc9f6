// Fuzzes the tape image input: any bytes, under any of the image names, must give a clean
// refusal or a source that plays (a bounded walk here) without a crash or a hang. The walks that
// find where an image cut short ends are checked on the same bytes: what they keep lies inside
// the image and is whole.
#include "platform/deck/image/csw.h"
#include "platform/deck/image/image_cut.h"
#include "platform/deck/image/libspectrum.h"
#include "platform/deck/source/image_source.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// libspectrum leaks on some damaged files (its CSW reader, for one): not the leaks to look for.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libspectrum.so\n";
}

namespace {

// How far an image is played: far enough for a few blocks of the small images the fuzzer makes,
// short enough to try many of them.
constexpr int MAX_SPANS = 20000;

void checkCuts(const uint8_t* data, size_t size) {
    pc::ImageCut cut;
    if (pc::findTapCut(data, size, cut)) {
        // Walking the kept part again finds it whole.
        pc::ImageCut again;
        if (cut.keptBytes >= size || pc::findTapCut(data, cut.keptBytes, again)) {
            std::abort();
        }
    }
    if (pc::findTzxCut(data, size, cut)) {
        pc::ImageCut again;
        if (cut.keptBytes >= size || cut.keptBytes < 10 ||
            pc::findTzxCut(data, cut.keptBytes, again)) {
            std::abort();
        }
    }
    if (pc::findPzxCut(data, size, cut)) {
        pc::ImageCut again;
        if (cut.keptBytes >= size || pc::findPzxCut(data, cut.keptBytes, again)) {
            std::abort();
        }
    }
    pc::CswImage csw;
    std::string error;
    if (pc::prepareCsw(data, size, 1u << 20, csw, error) && csw.cut &&
        csw.bytes.size() > 0x34 + (1u << 20)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const NAMES[] = {"f.tzx", "f.tap", "f.csw", "f.pzx",
                                        "f.spc", "f.sta", "f.ltp", "f"};
    if (size == 0) {
        return 0;
    }
    checkCuts(data + 1, size - 1);
    std::string name = NAMES[data[0] % (sizeof NAMES / sizeof NAMES[0])];
    std::string error, notice;
    auto source = pc::openImageTapeSource(data + 1, size - 1, name, error, &notice);
    if (!source) {
        return 0;
    }
    pc::TapeSpan span = source->spanAt(0);
    for (int i = 0; i < MAX_SPANS && span.until != UINT64_MAX; ++i) {
        span = source->spanAt(span.until);
    }
    return 0;
}
