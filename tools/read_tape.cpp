// Reads every block of a tape input (an audio recording or a tape image) through the whole tape
// path, as repeated loads would, and prints them; with a TAP file of the blocks expected, says
// which of them came out byte for byte.
//
//   read_tape [--reading NAME] INPUT... [EXPECTED.tap]
//   read_tape [--reading NAME] --edges INPUT...
//
// Several inputs are takes of one tape, read together as korvin reads several --tape-in. A
// recording is read with every reading, block by block, unless --reading names one (level,
// slope, band; --slope is --reading slope). The last of two or more names is the expected TAP
// when it ends in .tap (--expect FILE says so of any name). --edges prints, in place of the
// blocks, the tick of every level change the input plays, one a line (the level after it, then
// the tick): for comparing what two builds make of the same input.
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
int printEdges(std::unique_ptr<pc::TapeSource> source) {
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

int usage() {
    std::fprintf(stderr, "usage: read_tape [--reading NAME] INPUT... [EXPECTED.tap]\n"
                         "       read_tape [--reading NAME] --edges INPUT...\n"
                         "NAME: level, slope or band (default: every reading, block by block)\n");
    return 2;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> inputs;
    std::string expectedPath;
    bool edges = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        pc::ComparatorKind kind{};
        if (arg == "--slope") {
            pc::chooseComparator(pc::ComparatorKind::Slope);
        } else if (arg == "--reading" && i + 1 < argc) {
            if (!pc::comparatorNamed(argv[++i], kind)) {
                std::fprintf(stderr, "read_tape: no reading %s\n", argv[i]);
                return usage();
            }
            pc::chooseComparator(kind);
        } else if (arg == "--expect" && i + 1 < argc) {
            expectedPath = argv[++i];
        } else if (arg == "--edges") {
            edges = true;
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else {
            inputs.push_back(arg);
        }
    }
    if (!edges && expectedPath.empty() && inputs.size() >= 2 && endsWith(inputs.back(), ".tap")) {
        expectedPath = inputs.back();
        inputs.pop_back();
    }
    if (inputs.empty() || (edges && !expectedPath.empty())) {
        return usage();
    }
    std::vector<Block> expected;
    if (!expectedPath.empty() && !readTap(expectedPath, expected)) {
        std::fprintf(stderr, "%s: not a readable TAP file\n", expectedPath.c_str());
        return 2;
    }
    std::string error;
    auto source = pc::openTapeInputs(inputs, error);
    if (!source) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (edges) {
        return printEdges(std::move(source));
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
    if (expectedPath.empty()) {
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
