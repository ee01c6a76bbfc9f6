// Speed of loading a long audio recording through the whole tape path: libsndfile, the
// comparator, the deck behind the parallel port, the PIT, and the block reader.
//
//   tape_reader_bench            renders a 10-minute 44.1 kHz 16-bit WAV of standard-speed
//                                blocks in a temp dir and loads it
//   tape_reader_bench FILE[#N]   loads the given recording (audio file or tape image)
//
// Prints the blocks read, the seconds of tape per second of CPU and the peak memory.
#include "cpu_clock.h"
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

int main(int argc, char** argv) {
    std::unique_ptr<test::TempDir> dir;
    std::string spec;
    if (argc > 1) {
        spec = argv[1];
    } else {
        dir = std::make_unique<test::TempDir>();
        spec = dir->file("ten-minutes.wav");
        test::renderLongRecording(spec, 600.0);
    }
    // One reading, the level comparator's (tape_comparator_bench times them all).
    pc::chooseComparator(pc::ComparatorKind::Level);
    std::string error;
    auto source = pc::openTapeInput(spec, error);
    if (!source) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    test::TapeLoads loads(std::move(source));

    double start = cpuSeconds();
    unsigned good = 0, bad = 0;
    for (;;) {
        uint16_t result = loads.next(); // each block over the last: only speed counts
        if (result == TAPE_ABORTED) {
            break;
        }
        (result == TAPE_OK ? good : bad)++;
    }
    double cpu = cpuSeconds() - start;
    double tapeSeconds = double(pc::tapeInputPosition()) / pc::PIT_HZ;
    std::printf("%u good and %u bad blocks from %.1f s of tape in %.3f s of CPU: %.0fx real "
                "time\n",
                good, bad, tapeSeconds, cpu, tapeSeconds / cpu);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
