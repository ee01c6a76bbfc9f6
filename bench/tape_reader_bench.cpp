// Speed of loading a long audio recording through the whole tape path: libsndfile, the
// comparator, the deck behind the parallel port, the PIT, and the block reader.
//
//   tape_reader_bench            renders a 10-minute 44.1 kHz 16-bit WAV of standard-speed
//                                blocks in a temp dir and loads it
//   tape_reader_bench FILE[#N]   loads the given recording (audio file or tape image)
//
// Prints the blocks read, the seconds of tape per second of CPU and the peak memory.
#include "catalogue/arena.h"
#include "platform/deck/deck.h"
#include "platform/deck/files.h"
#include "platform/machine.h"
#include "platform/pc/keyboard.h"
#include "shell/reset.h"
#include "support/tape_signals.h"
#include "tape/reader.h"
#include "tape/timing.h"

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

// Presses Esc once the tape has played to its end, so the last pilot search stops.
class EscAtTheEnd : public pc::FrontEnd {
  public:
    void pump() override {
        if (pc::tapeSource() && pc::tapeInputEnded() && !pressed_) {
            pressed_ = true;
            pc::pressKey(27, 1, 1000);
        }
    }
    void waitForKey() override { throw pc::KeyWaitStarved(); }
    uint64_t nextEventTick() override { return 0; }

  private:
    bool pressed_ = false;
};

} // namespace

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
    pc::MachineConfig config;
    config.realTimeDelays = false;
    pc::resetMachine(config);
    resetAllParts();
    EscAtTheEnd frontEnd;
    pc::setFrontEnd(&frontEnd);
    std::string error;
    auto source = pc::openTapeInput(spec, error);
    if (!source) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    pc::setTapeSource(std::move(source));
    captureParallelPort();
    arenaStart = 0x1000;
    arenaLimit = 0x9000;

    double start = cpuSeconds();
    unsigned good = 0, bad = 0;
    for (;;) {
        endMarker = currentRecord = arenaStart; // each block over the last: only speed counts
        uint16_t result = readTapeBlock(TAPE_MODE_LOAD);
        pc::enableInterrupts();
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
    pc::setFrontEnd(nullptr);
    return 0;
}
