// Disk storage speed: saving a nearly full catalogue to a block file, loading it back whole, and
// browsing it end to end in the block chooser.
#include "catalogue/arena.h"
#include "disk/load.h"
#include "disk/save.h"
#include "platform/dos/dos.h"
#include "platform/dos/host.h"
#include "platform/machine.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "shell/reset.h"
#include "ui/hard_error.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Throws where a front end would wait for a key, so a bench whose typed keys run short stops
// instead of hanging.
class NoWaits : public pc::FrontEnd {
  public:
    void waitForKey() override { throw pc::KeyWaitStarved{}; }
};

// Keys are queued before the call that consumes them, so each job must type its whole dialogue in
// advance.
void typeKeys(const std::string& text) {
    for (char c : text) {
        pc::pressKey(uint8_t(c), pc::scanCodeForCharacter(uint8_t(c)), 0);
    }
}
void pressEnter() {
    pc::pressKey(13, pc::SCAN_ENTER, 0);
}

// Takes a plain function pointer, so the jobs have no arguments and share state through globals.
// Queueing the keys counts in the time.
double millisecondsOf(void (*work)()) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

constexpr int RECORDS = 560;
constexpr uint16_t PARAGRAPHS = 66; // 1,040-byte blocks: 3 chunks each

// Builds each record in place at endMarker, then has acceptNewRecord take it in. endMarker is read
// afresh each round.
void fillCatalogue() {
    for (int i = 0; i < RECORDS; ++i) {
        uint16_t at = endMarker;
        // Starts at 1 because paragraph 0 holds the record's own fields; the other 65 give 65 * 16
        // = 1,040 bytes.
        for (uint16_t p = 1; p < PARAGRAPHS; ++p) {
            // memset keeps the low byte only: i = 300, p = 5 gives 305, stored as 49.
            std::memset(pc::paragraphBytes(uint16_t(at + p)), i + p, 16);
        }
        setRecordMark(at, MARKED);
        setRecordParagraphs(at, PARAGRAPHS);
        setRecordTailBytes(at, 0);
        if (!acceptNewRecord(PARAGRAPHS)) {
            std::fprintf(stderr, "the arena is too small\n");
            std::exit(1);
        }
    }
    relinkCatalogue();
}

void save() {
    typeKeys("BENCH.BLK");
    pressEnter();
    saveToDisk();
}

void loadAll() {
    typeKeys("IBENCH.BLK");
    pressEnter();
    typeKeys("A");
    loadFromDisk();
}

void browse() {
    typeKeys("IBENCH.BLK");
    pressEnter();
    typeKeys("S-");
    // 560 / 8 + 1 = 71 presses; at eight records a press that covers 568, just past the end.
    for (int i = 0; i < RECORDS / 8 + 1; ++i) {
        pc::pressExtended(pc::SCAN_PGDN);
    }
    for (int i = 0; i < RECORDS / 8 + 1; ++i) {
        pc::pressExtended(pc::SCAN_PGUP);
    }
    pc::pressExtended(pc::SCAN_F1);
    loadFromDisk();
}

// A file of many small records whose back links are all broken (prevParagraphs 0, as in a
// file joined from many pieces): browsed down to the end and back up by PgUp.
constexpr int BROKEN_RECORDS = 20000;
// Set by main once the temp directory exists; its file name must match the one browseBroken types.
std::string brokenFile;

void writeBrokenFile() {
    FILE* out = std::fopen(brokenFile.c_str(), "wb");
    if (out == nullptr) {
        std::exit(1);
    }
    for (int i = 0; i < BROKEN_RECORDS; ++i) {
        uint8_t record[48] = {0xFF, 3, 0, 3, 0}; // a 19-byte block, prevParagraphs 0
        record[17] = 3;
        // Ten characters and the terminator fill the 11 bytes exactly, as i stays within five
        // digits.
        std::snprintf(reinterpret_cast<char*>(record + 18), 11, "R%05d    ", i);
        std::fwrite(record, 1, sizeof record, out);
    }
    std::fclose(out);
}

void browseBroken() {
    typeKeys("IBROKEN.BLK");
    pressEnter();
    typeKeys("S-");
    for (int i = 0; i < BROKEN_RECORDS / 8 + 1; ++i) {
        pc::pressExtended(pc::SCAN_PGDN);
    }
    for (int i = 0; i < BROKEN_RECORDS / 8 + 1; ++i) {
        pc::pressExtended(pc::SCAN_PGUP);
    }
    pc::pressExtended(pc::SCAN_F1);
    loadFromDisk();
}

} // namespace

int main() {
    // mkdtemp replaces the X's in place, so dir then holds the real path.
    std::string dir = (std::filesystem::temp_directory_path() / "korvin-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        return 1;
    }
    NoWaits frontEnd;
    pc::MachineConfig config;
    config.realTimeDelays = false;
    pc::resetMachine(config);
    resetAllParts();
    pc::setFrontEnd(&frontEnd);
    dos::FileSystemConfig fs;
    fs.rootDirectory = dir;
    // Bare names typed at the prompts resolve in the temp directory, where writeBrokenFile also
    // puts its file.
    fs.startDirectory = dir;
    dos::configureFileSystem(fs);
    dos::setCriticalErrorHandler(hardErrorHandler);
    allocateArena();
    relinkCatalogue();
    fillCatalogue();
    uint32_t bytes = uint32_t(RECORDS) * PARAGRAPHS * 16;

    double saveMs = millisecondsOf(save);
    // Empty the catalogue again and load the file back.
    endMarker = arenaStart;
    relinkCatalogue();
    double loadMs = millisecondsOf(loadAll);
    relinkCatalogue();
    bool whole = recordCount == RECORDS;
    // Empties the catalogue for browsing, so the loaded count has to be taken before this.
    endMarker = arenaStart;
    relinkCatalogue();
    double browseMs = millisecondsOf(browse);
    brokenFile = dir + "/BROKEN.BLK";
    writeBrokenFile();
    double brokenMs = millisecondsOf(browseBroken);

    std::printf("disk: %d records, %u bytes\n", RECORDS, bytes);
    // Bytes per millisecond over 1000 is MB/s: 591,360 bytes in 2 ms give 295.7.
    std::printf("  save to disk      %8.2f ms  (%.1f MB/s)\n", saveMs, bytes / saveMs / 1000.0);
    std::printf("  load all          %8.2f ms  (%.1f MB/s)%s\n", loadMs, bytes / loadMs / 1000.0,
                whole ? "" : "  INCOMPLETE");
    // Each record is passed twice, down and up: 11.2 ms over 1,120 passes is 10 us.
    std::printf("  chooser down+up   %8.2f ms  (%.1f us per record passed)\n", browseMs,
                browseMs * 1000.0 / (2.0 * RECORDS));
    std::printf("  chooser, broken back links, %d records down+up %8.2f ms  (%.1f us per record)\n",
                BROKEN_RECORDS, brokenMs, brokenMs * 1000.0 / (2.0 * BROKEN_RECORDS));
    // frontEnd lives on main's stack, so the machine must drop its pointer before main returns.
    pc::setFrontEnd(nullptr);
    std::filesystem::remove_all(dir);
    return whole ? 0 : 1;
}
