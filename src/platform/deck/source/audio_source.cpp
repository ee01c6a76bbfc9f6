#include "platform/deck/source/audio_source.h"

#include "platform/deck/signal/comparator.h"
#include "platform/deck/source/transition_source.h"
#include "platform/deck/ticks.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace pc {

namespace {

// libsndfile reads through a descriptor of its own, closed with the file.
struct SndFileCloser {
    int fd = -1;
    void operator()(SNDFILE* file) const {
        sf_close(file);
        if (fd >= 0) {
            ::close(fd);
        }
    }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;

constexpr size_t BLOCK_FRAMES = 8192;
// One query reads this many blocks at most (about 2 s of tape at 44.1 kHz, a millisecond or
// two of work) before it answers with the level so far.
constexpr size_t MAX_BLOCKS_PER_CALL = 12;
// The comparator places an edge at the crossing before it, a few samples back: the level is
// certain up to this many frames before the last one read. (An edge it places further back
// still, after a slow drift, is taken at that point instead.)
constexpr uint64_t SETTLED_FRAMES = BLOCK_FRAMES;

class AudioTapeSource : public TransitionSource {
  public:
    AudioTapeSource(SndFilePtr file, const SF_INFO& info, int channel)
        : file_(std::move(file)), rate_(uint32_t(info.samplerate)), channels_(info.channels),
          channel_(channel), comparator_(makeComparator(rate_)) {
        samples_.resize(BLOCK_FRAMES);
        if (channels_ > 1) {
            frames_.resize(BLOCK_FRAMES * size_t(channels_));
        }
        edges_.reserve(1024);
        found_.reserve(1024);
    }

    void listenToSamples(SampleListener* listener) override { listener_ = listener; }

  protected:
    bool nextTransition(uint64_t& tick, bool& level) override {
        for (size_t blocks = 0; nextEdge_ == edges_.size(); ++blocks) {
            if (blocks == MAX_BLOCKS_PER_CALL && position_ > SETTLED_FRAMES) {
                // A long stretch without a change (silence, however long the file): say how far
                // the level holds for certain and read on at the next query, so that the
                // program gets on with its polling (keys, signals) between short reads.
                tick = toTick(double(position_ - SETTLED_FRAMES));
                level = level_;
                return true;
            }
            if (!readBlock()) {
                return false;
            }
        }
        tick = edges_[nextEdge_++];
        level_ = !level_;
        level = level_;
        return true;
    }

  private:
    bool readBlock() {
        if (atEnd_) {
            return false;
        }
        edges_.clear();
        nextEdge_ = 0;
        sf_count_t got = 0;
        if (channels_ == 1) {
            got = sf_readf_float(file_.get(), samples_.data(), sf_count_t(BLOCK_FRAMES));
        } else {
            got = sf_readf_float(file_.get(), frames_.data(), sf_count_t(BLOCK_FRAMES));
            for (sf_count_t i = 0; i < got; ++i) {
                samples_[size_t(i)] = frames_[size_t(i) * size_t(channels_) + size_t(channel_)];
            }
        }
        if (got > 0 && listener_) {
            listener_->samples(samples_.data(), size_t(got), rate_);
        }
        found_.clear();
        if (got <= 0) {
            atEnd_ = true;
            comparator_->finish(found_);
        } else {
            comparator_->feed(samples_.data(), size_t(got), position_, found_);
            position_ += uint64_t(got);
        }
        for (double at : found_) {
            edges_.push_back(toTick(at));
        }
        return got > 0 || !edges_.empty();
    }

    uint64_t toTick(double at) {
        lastTick_ = std::max(sampleToTick(at, rate_), lastTick_);
        return lastTick_;
    }

    SndFilePtr file_;
    uint32_t rate_;
    int channels_;
    int channel_;
    std::unique_ptr<EdgeComparator> comparator_;
    SampleListener* listener_ = nullptr;
    std::vector<float> samples_;
    std::vector<float> frames_;
    std::vector<double> found_;   // the comparator's edges of the last block, in samples
    std::vector<uint64_t> edges_; // ...in ticks
    size_t nextEdge_ = 0;
    uint64_t position_ = 0;
    uint64_t lastTick_ = 0;
    bool level_ = false;
    bool atEnd_ = false;
};

} // namespace

std::unique_ptr<TapeSource> openAudioTapeSource(int fd, int channel, std::string& error,
                                                bool& refused) {
    refused = false;
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    SF_INFO info{};
    SNDFILE* opened = sf_open_fd(own, SFM_READ, &info, SF_FALSE);
    if (!opened) {
        ::close(own);
        refused = true;
        error = sf_strerror(nullptr);
        return nullptr;
    }
    SndFilePtr file(opened, SndFileCloser{own});
    if (info.frames <= 0) {
        error = "the audio file has no samples";
        return nullptr;
    }
    if (info.samplerate < 8000 || info.samplerate > 192000) {
        error = "the audio file's sample rate (" + std::to_string(info.samplerate) +
                " Hz) is outside 8000-192000 Hz";
        return nullptr;
    }
    if (channel < 0 || channel >= info.channels) {
        error = "the audio file has " + std::to_string(info.channels) + " channel" +
                (info.channels == 1 ? "" : "s") + ", no channel " + std::to_string(channel + 1);
        return nullptr;
    }
    return std::make_unique<AudioTapeSource>(std::move(file), info, channel);
}

} // namespace pc
