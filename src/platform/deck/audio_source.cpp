// Audio file input: libsndfile streams the samples, the comparator turns them into level changes.
#include "platform/deck/comparator.h"
#include "platform/deck/files.h"
#include "platform/deck/slope_comparator.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace pc {

TapeSpan TransitionSource::spanAt(uint64_t tapeTick) {
    if (!started_) {
        started_ = true;
        fetch();
    }
    while (havePending_ && pendingTick_ <= tapeTick) {
        level_ = pendingLevel_;
        fetch();
    }
    return TapeSpan{level_, havePending_ ? pendingTick_ : UINT64_MAX};
}

bool TransitionSource::endedAt(uint64_t tapeTick) {
    spanAt(tapeTick);
    return !havePending_;
}

void TransitionSource::fetch() {
    uint64_t tick = 0;
    bool level = false;
    havePending_ = nextTransition(tick, level);
    if (havePending_) {
        pendingTick_ = tick;
        pendingLevel_ = level;
    }
}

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

template <class EdgeComparator> class AudioTapeSource : public TransitionSource {
  public:
    AudioTapeSource(SndFilePtr file, const SF_INFO& info, int channel)
        : file_(std::move(file)), rate_(uint32_t(info.samplerate)), channels_(info.channels),
          channel_(channel), comparator_(rate_) {
        samples_.resize(BLOCK_FRAMES);
        if (channels_ > 1) {
            frames_.resize(BLOCK_FRAMES * size_t(channels_));
        }
        edges_.reserve(1024);
    }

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
        if (got <= 0) {
            atEnd_ = true;
            comparator_.finish([this](double at) { edges_.push_back(toTick(at)); });
            return !edges_.empty();
        }
        comparator_.feed(samples_.data(), size_t(got), position_,
                         [this](double at) { edges_.push_back(toTick(at)); });
        position_ += uint64_t(got);
        return true;
    }

    uint64_t toTick(double at) {
        if (at < 0.0) {
            at = 0.0;
        }
        double whole = std::floor(at);
        uint64_t index = uint64_t(whole);
        double within = (double(index % rate_) + (at - whole)) * double(PIT_HZ) / double(rate_);
        uint64_t tick = index / rate_ * PIT_HZ + uint64_t(within + 0.5);
        tick = std::max(tick, lastTick_);
        lastTick_ = tick;
        return tick;
    }

    SndFilePtr file_;
    uint32_t rate_;
    int channels_;
    int channel_;
    EdgeComparator comparator_;
    std::vector<float> samples_;
    std::vector<float> frames_;
    std::vector<uint64_t> edges_;
    size_t nextEdge_ = 0;
    uint64_t position_ = 0;
    uint64_t lastTick_ = 0;
    bool level_ = false;
    bool atEnd_ = false;
};

// The comparator audio inputs opened from now on use (see slope_comparator.h).
bool slopeComparator = false;

} // namespace

void useSlopeComparator(bool on) {
    slopeComparator = on;
}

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
    if (slopeComparator) {
        return std::make_unique<AudioTapeSource<SlopeComparator>>(std::move(file), info, channel);
    }
    return std::make_unique<AudioTapeSource<Comparator>>(std::move(file), info, channel);
}

} // namespace pc
