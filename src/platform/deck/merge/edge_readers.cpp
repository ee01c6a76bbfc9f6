/*
 * Puts two kinds of tape input behind one interface that hands out the ticks of level changes in
 * batches. A recording's calls go straight to its AudioEdges; a source is walked span by span,
 * each call carrying on where the last stopped.
 */
#include "platform/deck/merge/edge_readers.h"

namespace pc {
namespace {

class RecordingReader : public EdgeReader {
  public:
    RecordingReader(std::shared_ptr<const AudioFile> file, ComparatorKind kind)
        : edges_(std::move(file), kind) {}
    bool next(std::vector<uint64_t>& ticks) override { return edges_.next(ticks); }
    uint64_t settledTick() const override { return edges_.settledTick(); }

  private:
    AudioEdges edges_;
};

class SourceReader : public EdgeReader {
  public:
    explicit SourceReader(std::unique_ptr<TapeSource> source) : source_(std::move(source)) {}
    bool next(std::vector<uint64_t>& ticks) override {
        if (at_ == UINT64_MAX) {
            return false;
        }
        // A few thousand changes at a time.
        for (int i = 0; i < 4096; ++i) {
            TapeSpan span = source_->spanAt(at_);
            // The first span only sets the level, so a tape that starts high gives no change at
            // tick 0.
            if (!started_) {
                started_ = true;
                level_ = span.level;
            }
            // Spans of one level merge: low to 100, low to 250, then high gives only 250.
            if (span.level != level_) {
                level_ = span.level;
                ticks.push_back(at_);
            }
            if (span.until == UINT64_MAX) {
                at_ = UINT64_MAX;
                return !ticks.empty();
            }
            at_ = span.until;
        }
        // True even with no ticks added: the source has not ended.
        return true;
    }
    uint64_t settledTick() const override { return at_; }

  private:
    std::unique_ptr<TapeSource> source_;
    uint64_t at_ = 0;
    bool started_ = false;
    bool level_ = false;
};

} // namespace

std::unique_ptr<EdgeReader> readRecording(std::shared_ptr<const AudioFile> file,
                                          ComparatorKind kind) {
    return std::make_unique<RecordingReader>(std::move(file), kind);
}

std::unique_ptr<EdgeReader> readSource(std::unique_ptr<TapeSource> source) {
    return std::make_unique<SourceReader>(std::move(source));
}

} // namespace pc
