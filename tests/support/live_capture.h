// Recording what a sound server plays, for the live sound-card checks: parec on a sink's monitor,
// 16-bit mono at 44,100 Hz, from construction to stop().
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

// The private sound server the live checks' scripts start (tests/e2e/live_*.sh): the sink to play
// into and its monitor to record from, from KORVIN_LIVE_SINK and KORVIN_LIVE_SOURCE. Empty (false)
// when the tests run without one.
struct LiveServer {
    const char* sink = nullptr;
    const char* source = nullptr;
    explicit operator bool() const { return sink && source; }
};
LiveServer liveServer();

class MonitorCapture {
  public:
    MonitorCapture(const std::string& source, std::string path);
    ~MonitorCapture();
    MonitorCapture(const MonitorCapture&) = delete;
    MonitorCapture& operator=(const MonitorCapture&) = delete;
    bool running() const { return pid_ > 0; }
    // Ends the recording and returns what it holds.
    std::vector<short> stop();

  private:
    std::string path_;
    pid_t pid_ = 0;
};

} // namespace test
