// Reads every block of a tape input (an audio recording or a tape image) through the whole tape
// path, as repeated loads would, and prints them; with a TAP file of the blocks expected, says
// which of them came out byte for byte.
//
//   read_tape [--slope] INPUT [EXPECTED.tap]
//   read_tape [--slope] --edges INPUT
//
// --slope reads audio through the slope comparator instead of the level comparator. --edges
// prints, in place of the blocks, the tick of every level change the input plays, one a line
// (the level after it, then the tick): for comparing what two builds make of the same input.
//
// Exit status: 0 when every expected block was read exactly (or none was given), 1 otherwise,
// 2 when an input cannot be opened.
#include "platform/deck/deck.h"
#include "platform/deck/open.h"
#include "platform/deck/signal/comparator.h"
#include "platform/pc/clock.h"
#include "support/tape_loads.h"
#include "tape/reader.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Block = std::vector<uint8_t>;

bool readTap(const std::string& path, std::vector<Block>& blocks) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        size_t length = size_t(bytes[at]) | size_t(bytes[at + 1]) << 8;
        at += 2;
        if (length > bytes.size() - at) {
            return false;
        }
        blocks.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + length));
        at += length;
    }
    return at == bytes.size();
}

// Every level change of the input, as the deck plays it from tick 0 on.
int printEdges(const char* path) {
    std::string error;
    auto source = pc::openTapeInput(path, error);
    if (!source) {
        std::fprintf(stderr, "%s: %s\n", path, error.c_str());
        return 2;
    }
    pc::TapeSpan span = source->spanAt(0);
    bool level = span.level;
    std::printf("%d 0\n", level ? 1 : 0);
    while (span.until != UINT64_MAX) {
        const uint64_t at = span.until;
        span = source->spanAt(at);
        if (span.level != level) {
            level = span.level;
            std::printf("%d %llu\n", level ? 1 : 0, static_cast<unsigned long long>(at));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--slope") {
        pc::chooseComparator(pc::ComparatorKind::Slope);
        --argc;
        ++argv;
    }
    if (argc == 3 && std::string(argv[1]) == "--edges") {
        return printEdges(argv[2]);
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: read_tape [--slope] INPUT [EXPECTED.tap]\n"
                             "       read_tape [--slope] --edges INPUT\n");
        return 2;
    }
    std::vector<Block> expected;
    if (argc == 3 && !readTap(argv[2], expected)) {
        std::fprintf(stderr, "%s: not a readable TAP file\n", argv[2]);
        return 2;
    }
    std::string error;
    auto source = pc::openTapeInput(argv[1], error);
    if (!source) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 2;
    }
    test::TapeLoads loads(std::move(source));

    std::vector<Block> good;
    unsigned bad = 0;
    for (;;) {
        uint16_t result = loads.next();
        double at = double(pc::tapeInputPosition()) / pc::PIT_HZ;
        if (result == TAPE_ABORTED) {
            break;
        }
        if (result == TAPE_OK) {
            Block bytes = loads.block();
            std::printf("  %7.3f s  block of %zu bytes, flag 0x%02X\n", at, bytes.size(),
                        bytes.empty() ? 0 : bytes[0]);
            good.push_back(std::move(bytes));
        } else {
            ++bad;
            std::printf("  %7.3f s  bad block\n", at);
        }
    }
    if (argc == 2) {
        std::printf("%zu good and %u bad blocks\n", good.size(), bad);
        return 0;
    }
    size_t exact = 0, next = 0;
    for (const Block& want : expected) {
        for (size_t i = next; i < good.size(); ++i) {
            if (good[i] == want) {
                ++exact;
                next = i + 1;
                break;
            }
        }
    }
    std::printf("%zu of %zu expected blocks read exactly; %u bad blocks\n", exact, expected.size(),
                bad);
    return exact == expected.size() ? 0 : 1;
}
