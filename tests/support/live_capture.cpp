/*
 * Runs parec as a child process that writes raw samples to a file, and reads the file back once
 * the child has ended. A failed spawn leaves pid_ at 0, which running() reports as false.
 */
#include "support/live_capture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace test {

LiveServer liveServer() {
    return LiveServer{std::getenv("KORVIN_LIVE_SINK"), std::getenv("KORVIN_LIVE_SOURCE")};
}

MonitorCapture::MonitorCapture(const std::string& source, std::string path)
    : path_(std::move(path)) {
    std::string device = "--device=" + source;
    const char* argv[] = {"parec",        device.c_str(), "--format=s16le",    "--rate=44100",
                          "--channels=1", "--raw",        "--latency-msec=10", path_.c_str(),
                          nullptr};
    if (posix_spawnp(&pid_, "parec", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        pid_ = 0;
    }
}

MonitorCapture::~MonitorCapture() {
    stop();
}

std::vector<short> MonitorCapture::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waiting for the exit ensures that parec has finished writing before the file is read.
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    std::ifstream in(path_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // The division drops an odd last byte, half a sample.
    std::vector<short> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

} // namespace test
