// The tape log: what the input plays, framed into blocks as a loader would frame them, one line
// per block and per stretch of signal that is no block. It shows a user adjusting a recorder's
// volume and azimuth how clean the pilot tone is and whether each block's check byte holds,
// without waiting for the program's own loads.
#pragma once

#include "platform/deck/deck.h"
#include "platform/deck/signal/block_framer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace pc {

// Cuts a stream of edges (ticks, in time order) into stretches at every silence that ends a block,
// frames each (signal/block_framer.h) and writes a line for it.
class TapeFramer {
  public:
    // Lines go to `out` (not owned), each flushed as it is complete. `origins` (not owned, may
    // be null) says where each block came from (TapeSource::blockOriginAt).
    explicit TapeFramer(std::FILE* out, const TapeSource* origins = nullptr)
        : out_(out), origins_(origins) {}
    void edge(uint64_t tick);
    // No more edges: what is open is written.
    void finish();

  private:
    void endStretch();
    void writeBlock(const FramedBlock& block);
    void writeNoise(size_t from, size_t to);
    std::FILE* out_;
    const TapeSource* origins_;
    std::vector<uint64_t> edges_; // the current stretch: edges with no silence between them
    std::vector<uint32_t> halves_;
};

// Plays `inner` and tells the framer every level change it plays, at its exact tick.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class LoggedTapeSource : public TapeSource {
  public:
    LoggedTapeSource(std::unique_ptr<TapeSource> inner, FilePtr out);
    ~LoggedTapeSource() override;
    TapeSpan spanAt(uint64_t tapeTick) override;
    bool endedAt(uint64_t tapeTick) override;
    bool isLive() const override { return inner_->isLive(); }
    bool blockOriginAt(uint64_t tapeTick, BlockOrigin& origin) const override {
        return inner_->blockOriginAt(tapeTick, origin);
    }

  private:
    std::unique_ptr<TapeSource> inner_;
    FilePtr out_;
    TapeFramer framer_;
    uint64_t next_ = 0; // the next level change not yet told
    bool started_ = false;
};

// Opens FILE for the log (created or replaced) and wraps the source; null and `error` set when
// the file cannot be created.
std::unique_ptr<TapeSource> logTapeSource(std::unique_ptr<TapeSource> source,
                                          const std::string& path, std::string& error);

} // namespace pc
