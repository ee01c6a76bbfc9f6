// The readings side by side on one long recording: each comparator alone (the audio input by
// itself, libsndfile and the comparator, and the whole load path: the deck behind the parallel
// port, the timer, the block reader), and every reading at once as korvin reads a file by
// default (its readings in threads of their own, the blocks chosen among theirs); then the level
// comparator's load path with the tape report behind it (--tape-report: the log's collector fed
// every edge and sample, the page written at the end) against the same path without, in turn,
// nine times each.
//
//   tape_comparator_bench [FILE]  a 10-minute 44.1 kHz 16-bit WAV of standard blocks (slightly
//                                 dull and noisy), rendered in a temp dir, or the given recording
//
// Prints, for each, the seconds of tape per second of wall-clock time and the CPU time that took
// (every thread's; for the report, the CPU seconds of a run and what the report adds to them);
// then the process's peak memory.
#include "cpu_clock.h"
#include "platform/deck/deck.h"
#include "platform/deck/log/tape_log.h"
#include "platform/deck/open.h"
#include "platform/deck/report/page/html_page.h"
#include "platform/deck/signal/comparator.h"
#include "platform/pc/clock.h"
#include "support/tape_loads.h"
#include "support/tape_signals.h"
#include "tape/reader.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Timing {
    double wall = 0.0, cpu = 0.0;
};

// Times what happens between its making and stop().
class Stopwatch {
  public:
    Stopwatch() : wall_(wallSeconds()), cpu_(cpuSeconds()) {}
    Timing stop() const { return Timing{wallSeconds() - wall_, cpuSeconds() - cpu_}; }

  private:
    double wall_, cpu_;
};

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
double edgesOnly(const std::string& path, Timing& took, unsigned long long& edges) {
    Stopwatch watch;
    auto source = openOrExit(path);
    edges = 0;
    uint64_t last = 0;
    pc::TapeSpan span = source->spanAt(0);
    while (span.until != UINT64_MAX) {
        last = span.until;
        span = source->spanAt(span.until);
        ++edges;
    }
    source.reset();
    took = watch.stop();
    return double(last) / pc::PIT_HZ;
}

// The whole load path: blocks read until the tape ends, and with `reportPath` the tape report
// written there. Returns the tape's seconds.
double loadAll(const std::string& path, Timing& took, unsigned& good, unsigned& bad,
               const std::string& reportPath = "") {
    Stopwatch watch;
    auto source = openOrExit(path);
    std::shared_ptr<pc::TapeLog> log;
    if (!reportPath.empty()) {
        log = pc::TapeLog::make();
        source = log->watch(std::move(source), path);
    }
    double seconds = 0.0;
    {
        test::TapeLoads loads(std::move(source));
        good = bad = 0;
        for (;;) {
            uint16_t result = loads.next(); // each block over the last: only speed counts
            if (result == TAPE_ABORTED) {
                break;
            }
            (result == TAPE_OK ? good : bad)++;
        }
        seconds = double(pc::tapeInputPosition()) / pc::PIT_HZ;
    }
    if (log) {
        log->finish();
        std::string error;
        if (!pc::report::writeReportPage(reportPath, path, log->report(), error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
    }
    took = watch.stop();
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    std::printf("%-16s %36s %42s\n", "reading", "audio input alone", "whole load path (F3)");
    struct Row {
        const char* name;
        bool every;
        pc::ComparatorKind kind;
    };
    const Row rows[] = {
        {"level", false, pc::ComparatorKind::Level},
        {"slope", false, pc::ComparatorKind::Slope},
        {"band", false, pc::ComparatorKind::Band},
        {"every (default)", true, pc::ComparatorKind::Level},
    };
    for (const Row& row : rows) {
        if (row.every) {
            pc::chooseEveryReading();
        } else {
            pc::chooseComparator(row.kind);
        }
        Timing input, load;
        unsigned long long edges = 0;
        unsigned good = 0, bad = 0;
        const double inputSeconds = edgesOnly(path, input, edges);
        const double loadSeconds = loadAll(path, load, good, bad);
        std::printf("%-16s %9llu edges %6.0fx (CPU %5.2f s)   %3u good %3u bad %6.0fx (CPU %5.2f "
                    "s)\n",
                    row.name, edges, inputSeconds / input.wall, input.cpu, good, bad,
                    loadSeconds / load.wall, load.cpu);
    }
    pc::chooseComparator(pc::ComparatorKind::Level);
    // The level comparator's load path with the report and without, in turn (each pair in the
    // other order from the last): the ratio of each pair, so that a machine whose speed drifts
    // still compares like with like, and the ratio of the fastest runs of each, which a loaded
    // machine disturbs least.
    constexpr int PAIRS = 9;
    test::TempDir pages;
    std::vector<double> plain, reported, ratios;
    for (int run = 0; run < PAIRS; ++run) {
        double cpu[2] = {};
        double seconds = 0.0;
        for (bool report : run % 2 == 0 ? std::vector{false, true} : std::vector{true, false}) {
            unsigned good = 0, bad = 0;
            Timing took;
            seconds = loadAll(path, took, good, bad, report ? pages.file("report.html") : "");
            cpu[report] = took.cpu;
        }
        plain.push_back(cpu[0]);
        reported.push_back(cpu[1]);
        ratios.push_back(cpu[1] / cpu[0]);
        if (run == 0) {
            std::printf("%-18s (%.0f s of tape a run, %d pairs)\n", "tape report", seconds, PAIRS);
        }
    }
    const double fastestPlain = *std::min_element(plain.begin(), plain.end());
    const double fastestReported = *std::min_element(reported.begin(), reported.end());
    std::printf("%-18s %.3f s without the report, %.3f s with it (medians): %+.1f %% time by the "
                "pairs' median, %+.1f %% by the fastest of each (%.3f s, %.3f s)\n",
                "", median(plain), median(reported), (median(ratios) - 1.0) * 100.0,
                (fastestReported / fastestPlain - 1.0) * 100.0, fastestPlain, fastestReported);
    pc::chooseEveryReading();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("(x: seconds of tape per second of wall-clock time; CPU: of every thread)\n");
    std::printf("peak memory: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
