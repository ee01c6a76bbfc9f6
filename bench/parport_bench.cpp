// What the host gives the parallel port's cable: the cost of one access through the port's
// interface, and the jitter of the half-periods the writer puts on the data lines in real time.
//
//   build/bench/parport_bench [BYTES]
//
// Costs (no parallel port exists on these machines, so the simulated cable stands in for one):
// a status read and a data write through the interface, the line clock they read, a whole
// virtual bus access to the status port with the cable attached, and an ioctl the kernel refuses
// (the least a ppdev call can cost: one system call; a real port adds its bus access, about a
// microsecond on an LPC or PCIe port).
//
// Jitter: a data block of BYTES random bytes (default 400) is written by the tape writer at both
// speeds twice: once on a line clock that is the virtual clock itself (the intended edges), once
// on the host's clock with the clock locked to it as for a real port, with the real-time
// measures the host allows. Prints how far the written half-periods stray from the intended ones,
// against the shortest half-period on tape (the double-speed 0 bit, about 125 us).
#include "catalogue/arena.h"
#include "platform/deck/cable/port.h"
#include "platform/deck/cable/realtime.h"
#include "platform/deck/source/image_source.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/ports.h"
#include "shell/reset.h"
#include "tape/reader.h"
#include "tape/timing.h"
#include "tape/writer.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "parport_bench: %s\n", what.c_str());
    std::exit(1);
}

template <typename F> double nanosPerCall(size_t calls, F&& f) {
    auto start = Clock::now();
    for (size_t i = 0; i < calls; ++i) {
        f(i);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(calls);
}

// A standard-speed block of random bytes with its flag and check byte.
std::vector<uint8_t> dataBlock(size_t bytes) {
    std::mt19937 random(11);
    std::vector<uint8_t> block{0xFF};
    uint8_t check = 0xFF;
    for (size_t i = 0; i < bytes; ++i) {
        block.push_back(uint8_t(random()));
        check ^= block.back();
    }
    block.push_back(check);
    return block;
}

// A tape image (TAP) of one block, for the reader to load it into the arena.
std::vector<uint8_t> tapImage(const std::vector<uint8_t>& block) {
    std::vector<uint8_t> image{uint8_t(block.size()), uint8_t(block.size() >> 8)};
    image.insert(image.end(), block.begin(), block.end());
    return image;
}

volatile uint8_t sinkHole = 0;

void costs() {
    std::vector<uint8_t> image = tapImage(dataBlock(4000));
    std::string error;
    auto cable = pc::makeSimulatedCable(
        pc::openImageTapeSource(image.data(), image.size(), "bench.tap", error), nullptr);
    const size_t calls = 2000000;
    double status = nanosPerCall(calls, [&](size_t) { sinkHole = cable->readStatus(); });
    double data = nanosPerCall(calls, [&](size_t i) { cable->writeData(i & 1 ? 0xFF : 0x00); });
    double clock = nanosPerCall(calls, [&](size_t) { sinkHole = uint8_t(pc::lineNanos()); });
    pc::resetMachine();
    pc::setParallelCable(std::move(cable));
    pc::setPacedByDevice(false); // the access itself, not the clock kept to real time
    double bus = nanosPerCall(calls, [&](size_t) { sinkHole = pc::inPort(0x379); });
    pc::setParallelCable(nullptr);
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    double syscall = nanosPerCall(calls / 4, [&](size_t) {
        unsigned char s = 0;
        sinkHole = uint8_t(::ioctl(fd, PPRSTATUS, &s));
    });
    ::close(fd);
    std::printf("one access, simulated cable: status read %.0f ns, data write %.0f ns\n", status,
                data);
    std::printf("  the line clock read in each: %.0f ns; a virtual bus read of the status port "
                "with the cable attached: %.0f ns\n",
                clock, bus);
    std::printf("  an ioctl the kernel refuses (the floor of one ppdev call): %.0f ns\n", syscall);
}

// A port that keeps the line time of every write.
class TimedPort : public pc::ParallelPort {
  public:
    explicit TimedPort(std::vector<uint64_t>& writes) : writes_(writes) {}
    uint8_t readStatus() override { return 0; }
    void writeData(uint8_t) override { writes_.push_back(pc::lineNanos()); }

  private:
    std::vector<uint64_t>& writes_;
};

uint64_t virtualLine() {
    return pc::ticksToNanos(pc::now());
}

// Writes the block once at the speed on the given line clock; the line times of its writes.
std::vector<uint64_t> writeOnce(const std::vector<uint8_t>& image, bool turbo, pc::LineClock line) {
    pc::setLineClock(line);
    pc::MachineConfig config;
    config.realTimeDelays = line != nullptr ? false : true;
    pc::resetMachine(config);
    resetAllParts();
    captureParallelPort();
    if (!allocateArena()) {
        fail("no arena");
    }
    relinkCatalogue();
    std::string error;
    pc::setTapeSource(pc::openImageTapeSource(image.data(), image.size(), "bench.tap", error));
    currentRecord = endMarker;
    if (readTapeBlock(TAPE_MODE_LOAD) != TAPE_OK ||
        !acceptNewRecord(recordParagraphs(currentRecord))) {
        fail("the block did not load");
    }
    relinkCatalogue();
    pc::setTapeSource(nullptr);
    std::vector<uint64_t> writes;
    pc::setParallelCable(std::make_unique<TimedPort>(writes));
    turboMode = turbo ? 0xFF : 0x00;
    currentRecord = arenaStart;
    if (findNextWithMark(MARKED) == 0 || writeTapeBlock() != TAPE_OK) {
        fail("the block was not written");
    }
    pc::setParallelCable(nullptr);
    pc::setLineClock(nullptr);
    return writes;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void jitter(size_t bytes) {
    std::vector<uint8_t> image = tapImage(dataBlock(bytes));
    std::string missing = pc::prepareRealTime();
    std::printf("real-time measures: %s\n", missing.empty() ? "all" : missing.c_str());
    for (bool turbo : {false, true}) {
        std::vector<uint64_t> intended = writeOnce(image, turbo, virtualLine);
        auto start = Clock::now();
        std::vector<uint64_t> written = writeOnce(image, turbo, nullptr);
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        if (written.size() != intended.size()) {
            fail("the two writes differ in their number of edges");
        }
        std::vector<double> errors;
        size_t over10 = 0;
        size_t over30 = 0;
        size_t over125 = 0;
        for (size_t i = 1; i < written.size(); ++i) {
            double e = std::fabs(double(written[i] - written[i - 1]) -
                                 double(intended[i] - intended[i - 1])) /
                       1000.0;
            errors.push_back(e);
            over10 += e > 10;
            over30 += e > 30;
            over125 += e > 125;
        }
        std::printf("%s speed: %zu half-periods in %.1f s: error median %.2f us, 99%% %.2f us, "
                    "99.9%% %.2f us, max %.1f us; over 10 us: %zu, over 30 us: %zu, over 125 us: "
                    "%zu\n",
                    turbo ? "double" : "normal", errors.size(), wall, percentile(errors, 0.5),
                    percentile(errors, 0.99), percentile(errors, 0.999),
                    *std::max_element(errors.begin(), errors.end()), over10, over30, over125);
    }
}

} // namespace

int main(int argc, char** argv) {
    size_t bytes = argc > 1 ? size_t(std::atol(argv[1])) : 400;
    if (bytes < 1 || bytes > 60000) {
        fail("BYTES must be between 1 and 60000");
    }
    costs();
    jitter(bytes);
    return 0;
}
