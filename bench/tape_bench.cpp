// Speed and memory of the tape signal path: reading a long recording block by block through
// readTapeBlock, the way F3 loads a tape, and writing the same blocks through writeTapeBlock to a
// WAV file, the way F4 saves them.
//
//   build/bench/tape_bench [MINUTES]
//
// Builds a standard-speed tape of about MINUTES (default 10) minutes of random blocks with the
// ROM's timing, renders it as a 44.1 kHz 16-bit mono WAV in a temp dir, decodes it and encodes the
// blocks again (pauses included) to a second WAV. Prints wall time, times real time and the peak
// memory (getrusage). Targets on one core: decoding >= 500x, encoding >= 1000x, peak < 32 MiB.
#include "catalogue/arena.h"
#include "platform/deck/deck.h"
#include "platform/deck/files.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/memory.h"
#include "shell/reset.h"
#include "support/tape_signals.h"
#include "tape/reader.h"
#include "tape/timing.h"
#include "tape/writer.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "tape_bench: %s\n", what.c_str());
    std::exit(1);
}

// Header and data pairs of random bytes until the tape holds about `seconds` of signal.
std::vector<std::vector<uint8_t>> makeBlocks(double seconds) {
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> blocks;
    double total = 0;
    while (total < seconds) {
        const uint16_t length = 6000;
        std::vector<uint8_t> payload(length);
        for (auto& b : payload) {
            b = uint8_t(random());
        }
        blocks.push_back(test::headerBlock("bench", length));
        blocks.push_back(test::spectrumBlock(0xFF, payload));
        for (size_t i = blocks.size() - 2; i < blocks.size(); ++i) {
            uint64_t t = 0;
            for (uint32_t pulse : test::standardBlockPulses(blocks[i])) {
                t += pulse;
            }
            total += double(t) / 3500000.0 + 1.0; // and the pause after it
        }
    }
    return blocks;
}

void freshMachine() {
    pc::MachineConfig config;
    config.realTimeDelays = false;
    pc::resetMachine(config);
    resetAllParts();
    captureParallelPort();
    if (!allocateArena()) {
        fail("no arena");
    }
    relinkCatalogue();
}

} // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!(minutes > 0 && minutes < 100)) {
        fail("MINUTES must be between 0 and 100");
    }
    test::TempDir dir;
    const std::string input = dir.file("tape.wav");
    const std::string output = dir.file("written.wav");
    const std::vector<std::vector<uint8_t>> blocks = makeBlocks(minutes * 60);

    // The recording: the blocks as a TZX with 1 s pauses, rendered clean at 44.1 kHz.
    std::string error;
    std::vector<uint8_t> image = test::makeTapeImage(blocks, test::ImageFormat::TZX, 1000);
    auto imageSource = pc::openImageTapeSource(image.data(), image.size(), "bench.tzx", error);
    if (!imageSource) {
        fail(error);
    }
    std::vector<uint64_t> edges = test::collectEdges(*imageSource);
    const uint64_t tapeTicks = edges.back() + pc::PIT_HZ;
    const double tapeSeconds = double(tapeTicks) / pc::PIT_HZ;
    edges = {};
    imageSource = pc::openImageTapeSource(image.data(), image.size(), "bench.tzx", error);
    test::renderToAudio(input, *imageSource, tapeTicks);
    imageSource.reset();
    size_t bytes = 0;
    for (const auto& b : blocks) {
        bytes += b.size();
    }
    std::printf("tape: %zu blocks, %zu bytes, %.1f s (%.1f min) of standard-speed signal\n",
                blocks.size(), bytes, tapeSeconds, tapeSeconds / 60);

    // Decode, as F3 does: one record after the other at endMarker.
    freshMachine();
    auto source = pc::openTapeInput(input, error);
    if (!source) {
        fail(error);
    }
    pc::setTapeSource(std::move(source));
    auto start = Clock::now();
    const uint64_t decodeStartTick = pc::now();
    for (size_t i = 0; i < blocks.size(); ++i) {
        currentRecord = endMarker;
        uint16_t result = readTapeBlock(TAPE_MODE_LOAD);
        if (result != TAPE_OK) {
            fail("block " + std::to_string(i) + ": result " + std::to_string(result));
        }
        if (blockLength(currentRecord) != blocks[i].size() ||
            !acceptNewRecord(recordParagraphs(currentRecord))) {
            fail("block " + std::to_string(i) + " read wrong");
        }
    }
    const double decodeWall = secondsSince(start);
    const double decodedSeconds = double(pc::now() - decodeStartTick) / pc::PIT_HZ;
    relinkCatalogue();
    std::printf("decode: %.3f s wall for %.1f s of tape: %.0fx real time\n", decodeWall,
                decodedSeconds, decodedSeconds / decodeWall);

    // Encode every record again, pauses included, to a WAV file.
    auto sink = pc::openTapeOutput(output, error);
    if (!sink) {
        fail(error);
    }
    if (!std::getenv("NOSINK"))
        pc::setTapeSink(std::move(sink));
    currentRecord = arenaStart;
    start = Clock::now();
    const uint64_t encodeStartTick = pc::now();
    while (findNextWithMark(MARKED) != 0) {
        if (writeTapeBlock() != TAPE_OK) {
            fail("write failed");
        }
    }
    pc::finishTapeOutput();
    const double encodeWall = secondsSince(start);
    const double encodedSeconds = double(pc::now() - encodeStartTick) / pc::PIT_HZ;
    std::printf("encode: %.3f s wall for %.1f s of tape: %.0fx real time\n", encodeWall,
                encodedSeconds, encodedSeconds / encodeWall);
    std::printf("peak memory: %.1f MiB\n", peakMiB());
    return 0;
}
