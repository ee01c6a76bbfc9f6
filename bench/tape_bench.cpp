// Speed and memory of the tape signal path on a long tape, the four tape jobs side by side, each
// with the polling loops fast-forwarded and port by port (the reference):
//
//   build/bench/tape_bench [MINUTES] [--fast-only]
//
// Builds a standard-speed tape of about MINUTES (default 10) minutes of random blocks with the
// ROM's timing as a TZX image and renders it as a clean 44.1 kHz 16-bit mono WAV in a temp dir.
// Then, as F3 loads a tape, reads every block from the WAV and from the image (each input's own
// cost beside it: for the WAV libsndfile and the comparator), and, as F4 saves them, writes every
// block (pauses included) to a WAV through the band-limited renderer and to a CSW. Each job is
// the best of three runs. Prints wall time and times real time, checks that both paths wrote the
// same files, and gives the peak memory (getrusage). Where fuse-utils' tape2wav is on the PATH
// (bench/tape_bench.sh installs it), it is timed on the same image beside the WAV write.
// Targets on one core: reading the WAV >= 1,500x, the image >= 5,000x, writing a CSW >= 10,000x,
// a WAV faster than tape2wav; peak < 32 MiB.
#include "catalogue/arena.h"
#include "platform/deck/deck.h"
#include "platform/deck/open.h"
#include "platform/deck/source/image_source.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/memory.h"
#include "shell/reset.h"
#include "support/tape_signals.h"
#include "tape/reader.h"
#include "tape/timing.h"
#include "tape/writer.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

void freshMachine(bool fast) {
    pc::MachineConfig config;
    config.realTimeDelays = false;
    config.fastPolling = fast;
    pc::resetMachine(config);
    resetAllParts();
    captureParallelPort();
    if (!allocateArena()) {
        fail("no arena");
    }
    relinkCatalogue();
}

constexpr int REPEATS = 3;

struct Job {
    double wallSeconds = 0;
    double tapeSeconds = 0; // virtual time the job took
    double timesRealTime() const { return tapeSeconds / wallSeconds; }
};

// Reads the blocks as F3 does: one record after the other at endMarker.
Job readAll(const std::string& input, const std::vector<std::vector<uint8_t>>& blocks) {
    std::string error;
    auto source = pc::openTapeInput(input, error);
    if (!source) {
        fail(error);
    }
    pc::setTapeSource(std::move(source));
    const auto start = Clock::now();
    const uint64_t startTick = pc::now();
    for (size_t i = 0; i < blocks.size(); ++i) {
        currentRecord = endMarker;
        uint16_t result = readTapeBlock(TAPE_MODE_LOAD);
        if (result != TAPE_OK) {
            fail(input + ": block " + std::to_string(i) + ": result " + std::to_string(result));
        }
        if (blockLength(currentRecord) != blocks[i].size() ||
            !acceptNewRecord(recordParagraphs(currentRecord))) {
            fail(input + ": block " + std::to_string(i) + " read wrong");
        }
    }
    Job job{secondsSince(start), double(pc::now() - startTick) / pc::PIT_HZ};
    relinkCatalogue();
    return job;
}

// Writes every record, pauses included, as F4 does.
Job writeAll(const std::string& output) {
    std::string error;
    auto sink = pc::openTapeOutput(output, error);
    if (!sink) {
        fail(error);
    }
    pc::setTapeSink(std::move(sink));
    markAll();
    currentRecord = arenaStart;
    const auto start = Clock::now();
    const uint64_t startTick = pc::now();
    while (findNextWithMark(MARKED) != 0) {
        if (writeTapeBlock() != TAPE_OK) {
            fail("write failed");
        }
    }
    pc::finishTapeOutput();
    return Job{secondsSince(start), double(pc::now() - startTick) / pc::PIT_HZ};
}

// A tape input alone (for a WAV: libsndfile and the comparator): every level change.
Job sourceAlone(const std::string& input, double tapeSeconds) {
    std::string error;
    auto source = pc::openTapeInput(input, error);
    if (!source) {
        fail(error);
    }
    const auto start = Clock::now();
    uint64_t tick = 0;
    for (;;) {
        pc::TapeSpan span = source->spanAt(tick);
        if (span.until == UINT64_MAX) {
            break;
        }
        tick = span.until;
    }
    return Job{secondsSince(start), tapeSeconds};
}

bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    std::vector<char> x(1 << 16), y(1 << 16);
    while (first && second) {
        first.read(x.data(), std::streamsize(x.size()));
        second.read(y.data(), std::streamsize(y.size()));
        if (first.gcount() != second.gcount() ||
            std::memcmp(x.data(), y.data(), size_t(first.gcount())) != 0) {
            return false;
        }
    }
    return first.eof() && second.eof();
}

// fuse-utils' tape2wav on the image, when it is on the PATH: wall time and peak memory.
bool timePeer(const std::string& image, const std::string& output, Job& job, double& peakMiB) {
    std::string command = "tape2wav";
    std::string rateOption = "-r";
    std::string rate = "44100";
    std::string in = image;
    std::string out = output;
    std::vector<char*> argv = {command.data(), rateOption.data(), rate.data(),
                               in.data(),      out.data(),        nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "tape2wav", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    job.wallSeconds = secondsSince(start);
    peakMiB = double(usage.ru_maxrss) / 1024.0;
    return true;
}

void row(const char* what, const Job& fast, const Job* reference, const char* target) {
    std::printf("%-34s %8.3f s %8.0fx", what, fast.wallSeconds, fast.timesRealTime());
    if (reference) {
        std::printf("   %8.3f s %8.0fx", reference->wallSeconds, reference->timesRealTime());
    } else {
        std::printf("   %21s", "");
    }
    std::printf("   %s\n", target);
}

} // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!(minutes > 0 && minutes < 100)) {
        fail("MINUTES must be between 0 and 100");
    }
    const bool fastOnly = argc > 2 && std::strcmp(argv[2], "--fast-only") == 0; // for profiling
    test::TempDir dir;
    const std::string wav = dir.file("tape.wav");
    const std::string tzx = dir.file("tape.tzx");
    const std::vector<std::vector<uint8_t>> blocks = makeBlocks(minutes * 60);

    // The recording: the blocks as a TZX with 1 s pauses, rendered clean at 44.1 kHz.
    std::string error;
    std::vector<uint8_t> image = test::makeTapeImage(blocks, test::ImageFormat::TZX, 1000);
    test::writeFile(tzx, image);
    auto imageSource = pc::openImageTapeSource(image.data(), image.size(), "bench.tzx", error);
    if (!imageSource) {
        fail(error);
    }
    uint64_t lastEdge = 0;
    for (uint64_t tick = 0;;) {
        pc::TapeSpan span = imageSource->spanAt(tick);
        if (span.until == UINT64_MAX) {
            break;
        }
        tick = lastEdge = span.until;
    }
    const uint64_t tapeTicks = lastEdge + pc::PIT_HZ;
    const double tapeSeconds = double(tapeTicks) / pc::PIT_HZ;
    imageSource = pc::openImageTapeSource(image.data(), image.size(), "bench.tzx", error);
    test::renderToAudio(wav, *imageSource, tapeTicks);
    imageSource.reset();
    size_t bytes = 0;
    for (const auto& b : blocks) {
        bytes += b.size();
    }
    std::printf("tape: %zu blocks, %zu bytes, %.1f s (%.1f min) of standard-speed signal\n",
                blocks.size(), bytes, tapeSeconds, tapeSeconds / 60);

    // Both paths, the reference first; each job the best of REPEATS runs (the machine may be busy).
    Job readWav[2], readImage[2], writeWav[2], writeCsw[2];
    auto best = [](Job& kept, const Job& run) {
        if (kept.wallSeconds == 0 || run.wallSeconds < kept.wallSeconds) {
            kept = run;
        }
    };
    for (int fast = fastOnly ? 1 : 0; fast < 2; ++fast) {
        const std::string tag = fast != 0 ? "fast" : "reference";
        for (int i = 0; i < REPEATS; ++i) {
            freshMachine(fast != 0);
            best(readWav[fast], readAll(wav, blocks));
            freshMachine(fast != 0);
            best(readImage[fast], readAll(tzx, blocks));
            best(writeWav[fast], writeAll(dir.file("written-" + tag + ".wav")));
            best(writeCsw[fast], writeAll(dir.file("written-" + tag + ".csw")));
        }
    }
    Job comparator, imageAlone;
    for (int i = 0; i < REPEATS; ++i) {
        best(comparator, sourceAlone(wav, tapeSeconds));
        best(imageAlone, sourceAlone(tzx, tapeSeconds));
    }
    const bool sameWav =
        fastOnly || sameFiles(dir.file("written-fast.wav"), dir.file("written-reference.wav"));
    const bool sameCsw =
        fastOnly || sameFiles(dir.file("written-fast.csw"), dir.file("written-reference.csw"));
    const double peak = peakMiB();

    std::printf("\n%-34s %21s   %21s   %s\n", "job", "fast-forward", "port by port", "target");
    auto reference = [&](const Job* jobs) { return fastOnly ? nullptr : &jobs[0]; };
    row("read the WAV (F3)", readWav[1], reference(readWav), ">= 1,500x");
    row("  of it the audio source alone", comparator, nullptr, "");
    row("read the TZX image (F3)", readImage[1], reference(readImage), ">= 5,000x");
    row("  of it the image source alone", imageAlone, nullptr, "");
    row("write a WAV, band-limited (F4)", writeWav[1], reference(writeWav), "faster than tape2wav");
    row("write a CSW (F4)", writeCsw[1], reference(writeCsw), ">= 10,000x");
    Job peer{0, tapeSeconds};
    double peerPeak = 0;
    if (timePeer(tzx, dir.file("peer.wav"), peer, peerPeak)) {
        char what[64];
        std::snprintf(what, sizeof what, "  tape2wav, same image (%.0f MiB)", peerPeak);
        row(what, peer, nullptr, "");
    } else {
        std::printf("  tape2wav: not found on the PATH (bench/tape_bench.sh installs it)\n");
    }
    if (!fastOnly) {
        std::printf("written files the same on both paths: WAV %s, CSW %s\n",
                    sameWav ? "yes" : "NO", sameCsw ? "yes" : "NO");
    }
    std::printf("peak memory: %.1f MiB (target < 32 MiB)\n", peak);
    return sameWav && sameCsw ? 0 : 1;
}
