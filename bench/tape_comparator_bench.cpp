// The comparators side by side on one long recording: the audio input alone (libsndfile and the
// comparator) and the whole load path (the deck behind the parallel port, the timer, the block
// reader), for the level comparator and the slope comparator.
//
//   tape_comparator_bench [FILE]a 10-minute 44.1 kHz 16-bit WAV of standard blocks (slightly dull
//                             and noisy), rendered in a temp dir, or the given recording
//
// Prints, for each, the seconds of tape per second of CPU; then the process's peak memory.
#include "platform/deck/deck.h"
#include "platform/deck/open.h"
#include "platform/deck/signal/comparator.h"
#include "platform/pc/clock.h"
#include "support/tape_loads.h"
#include "support/tape_signals.h"
#include "tape/reader.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace {

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The tape input on the recording; says why and ends the bench where it cannot be read.
std::unique_ptr<pc::TapeSource> openOrExit(const std::string& path) {
    std::string error;
    auto source = pc::openTapeInput(path, error);
    if (!source) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    return source;
}

// The audio input alone: every edge of the recording. Returns the tape's seconds.
double edgesOnly(const std::string& path, double& cpu, unsigned long long& edges) {
    double start = cpuSeconds();
    auto source = openOrExit(path);
    edges = 0;
    uint64_t last = 0;
    pc::TapeSpan span = source->spanAt(0);
    while (span.until != UINT64_MAX) {
        last = span.until;
        span = source->spanAt(span.until);
        ++edges;
    }
    cpu = cpuSeconds() - start;
    return double(last) / pc::PIT_HZ;
}

// The whole load path: blocks read until the tape ends. Returns the tape's seconds.
double loadAll(const std::string& path, double& cpu, unsigned& good, unsigned& bad) {
    double start = cpuSeconds();
    auto source = openOrExit(path);
    test::TapeLoads loads(std::move(source));
    good = bad = 0;
    for (;;) {
        uint16_t result = loads.next(); // each block over the last: only speed counts
        if (result == TAPE_ABORTED) {
            break;
        }
        (result == TAPE_OK ? good : bad)++;
    }
    cpu = cpuSeconds() - start;
    return double(pc::tapeInputPosition()) / pc::PIT_HZ;
}

} // namespace

int main(int argc, char** argv) {
    std::unique_ptr<test::TempDir> dir;
    std::string path;
    if (argc > 1) {
        path = argv[1];
    } else {
        dir = std::make_unique<test::TempDir>();
        path = dir->file("ten-minutes.wav");
        test::renderLongRecording(path, 600.0);
    }
    std::printf("%-18s %28s %36s\n", "comparator", "audio input alone", "whole load path (F3)");
    for (bool slope : {false, true}) {
        pc::chooseComparator(slope ? pc::ComparatorKind::Slope : pc::ComparatorKind::Level);
        double inputCpu = 0.0, loadCpu = 0.0;
        unsigned long long edges = 0;
        unsigned good = 0, bad = 0;
        double inputSeconds = edgesOnly(path, inputCpu, edges);
        double loadSeconds = loadAll(path, loadCpu, good, bad);
        std::printf("%-18s %9llu edges %6.0fx real time   %3u good %3u bad blocks %6.0fx real "
                    "time\n",
                    slope ? "slope" : "level (default)", edges, inputSeconds / inputCpu, good, bad,
                    loadSeconds / loadCpu);
    }
    pc::chooseEveryReading();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
