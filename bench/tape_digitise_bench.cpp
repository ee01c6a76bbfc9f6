// Speed and memory of the digitiser (korvin --digitise) on a long recording: the whole command,
// from the audio file to the image on disk.
//
//   tape_digitise_bench            renders a 10-minute 44.1 kHz 16-bit WAV of standard-speed
//                                  blocks (slightly dull and noisy) in a temp dir and digitises it
//   tape_digitise_bench FILE       digitises the given recording (or image) instead
//
// For each output (.tzx, .tap, .csw), the best of three runs: the seconds of tape per second of
// CPU; then the process's peak memory.
#include "cpu_clock.h"
#include "frontend/digitise/digitise.h"
#include "support/tape_signals.h"

#include <sndfile.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>
#include <fcntl.h>

int main(int argc, char** argv) {
    test::TempDir dir;
    std::string input;
    if (argc > 1) {
        input = argv[1];
    } else {
        input = dir.file("ten-minutes.wav");
        double start = cpuSeconds();
        test::renderLongRecording(input, 600.0);
        std::printf("rendered 600 s of audio in %.1f s\n", cpuSeconds() - start);
    }
    SF_INFO info{};
    if (SNDFILE* file = sf_open(input.c_str(), SFM_READ, &info)) {
        sf_close(file);
    }
    const double tapeSeconds = info.samplerate ? double(info.frames) / info.samplerate : 0.0;
    // The lines the command writes for every block go nowhere while it is timed.
    const int savedStderr = ::dup(STDERR_FILENO);
    for (const char* ext : {"tzx", "tap", "csw"}) {
        const std::string output = dir.file(std::string("out.") + ext);
        double best = 1e30;
        int status = 0;
        for (int run = 0; run < 3; ++run) {
            std::string args[] = {"korvin", "--digitise", output, "--tape-in", input};
            char* argv2[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                             args[4].data(), nullptr};
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::close(null);
            const double start = cpuSeconds();
            status = frontend::runDigitise(5, argv2);
            best = std::min(best, cpuSeconds() - start);
            ::dup2(savedStderr, STDERR_FILENO);
        }
        std::printf(".%s: %.1f s of tape in %.3f s of CPU: %.0fx real time (status %d, %zu bytes)\n",
                    ext, tapeSeconds, best, tapeSeconds / best, status,
                    test::readFile(output).size());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
