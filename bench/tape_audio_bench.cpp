// Speed and memory of the audio tape input (libsndfile + the comparator) on a long recording.
//
//   tape_audio_bench            renders a 10-minute 44.1 kHz 16-bit WAV of standard-speed
//                               blocks (slightly dull and noisy) in a temp dir and reads it
//   tape_audio_bench FILE[#N]   reads the given audio file instead
//
// Prints the seconds of audio read per second of CPU and the process's peak memory.
#include "cpu_clock.h"
#include "platform/deck/deck.h"
#include "platform/deck/open.h"
#include "platform/deck/signal/comparator.h"
#include "support/tape_signals.h"

#include <sndfile.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    std::unique_ptr<test::TempDir> dir;
    std::string spec;
    if (argc > 1) {
        spec = argv[1];
    } else {
        dir = std::make_unique<test::TempDir>();
        spec = dir->file("ten-minutes.wav");
        double start = cpuSeconds();
        test::renderLongRecording(spec, 600.0);
        std::printf("rendered 600 s of audio in %.1f s\n", cpuSeconds() - start);
    }
    std::string path =
        spec.substr(0, spec.rfind('#') == std::string::npos ? spec.size() : spec.rfind('#'));
    SF_INFO info{};
    if (SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info)) {
        sf_close(file);
    }
    double audioSeconds = info.samplerate ? double(info.frames) / info.samplerate : 0.0;

    // One reading, the level comparator's (tape_comparator_bench times them all).
    pc::chooseComparator(pc::ComparatorKind::Level);
    for (int run = 0; run < 3; ++run) {
        std::string error;
        double start = cpuSeconds();
        auto source = pc::openTapeInput(spec, error);
        if (!source) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        uint64_t edges = 0;
        pc::TapeSpan span = source->spanAt(0);
        while (span.until != UINT64_MAX) {
            span = source->spanAt(span.until);
            ++edges;
        }
        double cpu = cpuSeconds() - start;
        std::printf("run %d: %llu edges from %.1f s of audio in %.3f s of CPU: %.0fx real time "
                    "(%.3f ms per second of audio)\n",
                    run + 1, (unsigned long long)edges, audioSeconds, cpu, audioSeconds / cpu,
                    1000.0 * cpu / audioSeconds);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
