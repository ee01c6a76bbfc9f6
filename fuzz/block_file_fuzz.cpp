// Fuzzes the block file reader and the walks over a file: the input is written as a block file,
// walked forward and backward by the chooser's cursor, and loaded whole into a small arena.
// Nothing may be written outside the arena (guard bytes around it), the walks must end, and the
// catalogue must be whole afterwards.
#include "catalogue/arena.h"
#include "disk/block_file.h"
#include "disk/load.h"
#include "platform/dos/dos.h"
#include "platform/dos/host.h"
#include "platform/machine.h"
#include "platform/pc/console.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "shell/reset.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr uint16_t ARENA_BASE = 0x2000;
constexpr uint16_t ARENA_PARAGRAPHS = 512;
constexpr uint32_t GUARD_BYTES = 1024;
constexpr uint8_t GUARD = 0xA5;
constexpr unsigned MAX_KEY_WAITS = 64;

// Answers every wait for a key (the message box) with Esc, a bounded number of times.
class EscFrontEnd : public pc::FrontEnd {
  public:
    void waitForKey() override {
        if (++waits > MAX_KEY_WAITS) {
            throw pc::KeyWaitStarved{};
        }
        pc::pressKey(27, pc::SCAN_ESC, 0);
    }
    unsigned waits = 0;
};

const std::string& workDirectory() {
    static const std::string dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvin-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return pattern;
    }();
    return dir;
}

uint8_t* below() {
    return pc::memory + (uint32_t(arenaStart - 1) << 4) - GUARD_BYTES;
}
uint8_t* above() {
    return pc::memory + (uint32_t(arenaLimit) << 4);
}

bool guardsIntact() {
    static const auto guard = [] {
        std::array<uint8_t, GUARD_BYTES> bytes{};
        bytes.fill(GUARD);
        return bytes;
    }();
    return std::memcmp(below(), guard.data(), GUARD_BYTES) == 0 &&
           std::memcmp(above(), guard.data(), GUARD_BYTES) == 0;
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "block_file_fuzz: %s\n", what);
        std::abort();
    }
}

// The catalogue from arenaStart steps to endMarker exactly, inside the arena.
bool catalogueWhole() {
    uint32_t p = arenaStart;
    while (p < endMarker) {
        uint16_t paragraphs = recordParagraphs(uint16_t(p));
        if (paragraphs < 2) {
            return false;
        }
        p += paragraphs;
    }
    return p == endMarker && endMarker < arenaLimit;
}

// Fills the arena with one unmarked record so that exactly this many paragraphs stay free (at
// least 1, the end marker's); an empty catalogue when the arena is too small for a filler.
void leaveFree(uint32_t freeParagraphsWanted) {
    endMarker = arenaStart;
    uint32_t size = uint32_t(arenaLimit - arenaStart);
    if (freeParagraphsWanted < 1) {
        freeParagraphsWanted = 1;
    }
    if (freeParagraphsWanted + 2 <= size) {
        uint16_t paragraphs = uint16_t(size - freeParagraphsWanted);
        setRecordMark(endMarker, UNMARKED);
        setRecordParagraphs(endMarker, paragraphs);
        setRecordTailBytes(endMarker, 0);
        check(acceptNewRecord(paragraphs) == 1, "the filler does not fit");
    }
    relinkCatalogue();
}

// Paragraphs of the first n records of the input as the format lays them out (0 when the input
// holds fewer).
uint32_t firstRecordsParagraphs(const uint8_t* data, size_t size, unsigned n) {
    uint64_t offset = 0;
    uint32_t sum = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (offset + 3 > size || data[offset] != 0xFF) {
            return sum;
        }
        uint32_t paragraphs = uint32_t(data[offset + 1] | (data[offset + 2] << 8));
        uint32_t tailBytes = offset + 4 < size   ? data[offset + 3] | (data[offset + 4] << 8)
                             : offset + 3 < size ? data[offset + 3]
                                                 : 0;
        if (paragraphs < 2 || paragraphs > 0x7FFF || tailBytes > 15) {
            return sum;
        }
        sum += paragraphs;
        offset += uint64_t(paragraphs) * 16;
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static EscFrontEnd frontEnd;
    pc::MachineConfig config;
    config.realTimeDelays = false;
    config.freeMemoryStart = ARENA_BASE;
    config.freeMemoryEnd = uint16_t(ARENA_BASE + ARENA_PARAGRAPHS);
    // Input bytes that also steer the run: how little room the walks leave, and how full the
    // arena is when the file is loaded.
    uint8_t tight = size > 0 ? data[size - 1] : 0;
    uint8_t fill = size > 1 ? data[size - 2] : 0;
    pc::resetMachine(config);
    resetAllParts();
    frontEnd.waits = 0;
    pc::setFrontEnd(&frontEnd);

    const std::string& dir = workDirectory();
    dos::FileSystemConfig fsConfig;
    fsConfig.rootDirectory = dir;
    fsConfig.startDirectory = dir;
    dos::configureFileSystem(fsConfig);
    std::string path = dir + "/INPUT.BLK";
    FILE* out = std::fopen(path.c_str(), "wb");
    check(out != nullptr, "cannot write the input file");
    if (size > 0) {
        std::fwrite(data, 1, size, out);
    }
    std::fclose(out);

    check(allocateArena() == 1, "no arena");
    leaveFree(1 + tight % 4u); // 1 to 4 paragraphs: the head copy cannot fit whole
    std::memset(below(), GUARD, GUARD_BYTES);
    std::memset(above(), GUARD, GUARD_BYTES);

    check(dos::openFile("C:\\INPUT.BLK", dos::OPEN_READ, loadHandle) == 0, "cannot open");
    try {
        // The forward walk: every step moves on, so it ends within the file.
        uint32_t offset = 0;
        uint32_t records = 0;
        while (readRecordHead(offset)) {
            uint32_t step = uint32_t(recordParagraphs(endMarker)) * 16;
            check(step >= 32, "a walk that does not move on");
            offset += step;
            ++records;
            check(records <= size / 2 + 1, "more records than the file can hold");
        }
        check(guardsIntact(), "the forward walk wrote outside the arena");

        // The chooser's cursor, down to the end and back up to the top, in the list window.
        con::setWindow(6, 10, 75, 18);
        std::memset(chooserMarks, 0xFF, 64);
        chooserOffset = moveChooserCursor(0, 1, CHOOSER_STEP, 0);
        chooserOrdinal = recordOrdinal(endMarker);
        for (int i = 0; i < 4; ++i) {
            bool down = (i % 2) == 0;
            uint16_t count = uint16_t(down ? 100 : 120);
            chooserOffset = moveChooserCursor(chooserOrdinal, down, count, chooserOffset);
            chooserOrdinal = recordOrdinal(endMarker);
        }
        check(guardsIntact(), "the chooser wrote outside the arena");

        // Load all of it, into an arena that holds the first few records and up to two
        // paragraphs more.
        uint32_t room = firstRecordsParagraphs(data, size, 1 + fill % 4u) + 1 + (fill >> 4) % 3u;
        leaveFree(room);
        std::memset(chooserMarks, 0xFF, sizeof chooserMarks);
        chooserMarksBeyond = CHOSEN;
        loadChosenRecords();
    } catch (const pc::KeyWaitStarved&) {
        check(false, "the load waits for keys without end");
    }
    check(guardsIntact(), "the load wrote outside the arena");
    check(catalogueWhole(), "the catalogue is broken");
    pc::setFrontEnd(nullptr);
    return 0;
}
