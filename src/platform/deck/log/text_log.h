// The text log: the collector's rows as lines of text, written as each closes, for a user who
// adjusts a recorder and watches the pilot's spread and the check bytes as the tape plays.
//
//          0.120 s  block: pilot 7976 halves of 610.8 us (spread 19.6 us), 19 bytes, flag 0x00, check byte good
//          6.074 s  no block: 184 edges over 0.112 s
#pragma once

#include "platform/deck/report/collector.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace pc {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// One block's line, without its line end.
std::string blockLine(const report::Row& row, const report::TapeReport& report);
// One stretch of no block's line, without its line end.
std::string noBlockLine(uint64_t startTick, uint64_t endTick, uint64_t edges);

class TextLog : public report::Collector::Listener {
  public:
    // Lines go to `out` (not owned), each flushed as it is complete.
    explicit TextLog(std::FILE* out) : out_(out) {}
    void block(const report::Row& row, const report::TapeReport& report) override;
    void noBlock(uint64_t startTick, uint64_t endTick, uint64_t edges) override;
    // The host errno of the first line that could not be written (0: none).
    int failure() const { return failure_; }

  private:
    void write(const std::string& line);
    std::FILE* out_;
    int failure_ = 0;
};

} // namespace pc
