#include "platform/deck/source/audio_source.h"

#include "platform/deck/source/transition_source.h"
#include "platform/deck/ticks.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc {

namespace {

constexpr size_t BLOCK_FRAMES = 8192;
// One query reads this many blocks at most (about 2 s of tape at 44.1 kHz, a millisecond or
// two of work) before it answers with the level so far.
constexpr size_t MAX_BLOCKS_PER_CALL = 12;
// The comparator places an edge at the crossing before it, a few samples back: the level is
// certain up to this many frames before the last one read. (An edge it places further back
// still, after a slow drift, is taken at that point instead.)
constexpr uint64_t SETTLED_FRAMES = BLOCK_FRAMES;

// libsndfile reads through these, each reader at an offset of its own in the shared descriptor.
struct Cursor {
    int fd;
    sf_count_t at = 0;
};

sf_count_t fileLength(void* data) {
    struct stat st {};
    return ::fstat(static_cast<Cursor*>(data)->fd, &st) == 0 ? sf_count_t(st.st_size) : 0;
}

sf_count_t seekTo(sf_count_t offset, int whence, void* data) {
    auto* cursor = static_cast<Cursor*>(data);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? cursor->at
                                                 : fileLength(data);
    cursor->at = std::max<sf_count_t>(0, base + offset);
    return cursor->at;
}

sf_count_t readAt(void* buffer, sf_count_t count, void* data) {
    auto* cursor = static_cast<Cursor*>(data);
    sf_count_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(cursor->fd, static_cast<char*>(buffer) + done, size_t(count - done),
                              off_t(cursor->at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += got;
        cursor->at += got;
    }
    return done;
}

sf_count_t noWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t tellAt(void* data) {
    return static_cast<Cursor*>(data)->at;
}

SF_VIRTUAL_IO READ_AT_OWN_OFFSET = {fileLength, seekTo, readAt, noWrite, tellAt};

struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;

} // namespace

AudioFile::~AudioFile() {
    ::close(fd_);
}

std::shared_ptr<const AudioFile> AudioFile::open(int fd, int channel, std::string& error,
                                                 bool& refused) {
    refused = false;
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    Cursor cursor{own};
    SF_INFO info{};
    SndFilePtr probe(sf_open_virtual(&READ_AT_OWN_OFFSET, SFM_READ, &info, &cursor));
    if (!probe) {
        ::close(own);
        refused = true;
        error = sf_strerror(nullptr);
        return nullptr;
    }
    probe.reset();
    std::shared_ptr<const AudioFile> file(new AudioFile(own, channel, uint32_t(info.samplerate)));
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
    return file;
}

struct AudioEdges::Reader {
    std::shared_ptr<const AudioFile> file;
    Cursor cursor;
    SndFilePtr sound;
    int channels = 1;
    std::unique_ptr<EdgeComparator> comparator;
    std::vector<float> samples;
    std::vector<float> frames;
    std::vector<double> found; // the comparator's edges of the last block, in samples
    SampleListener* listener = nullptr;
    uint64_t position = 0;
    uint64_t lastTick = 0;
    bool atEnd = false;

    uint64_t toTick(double at) {
        lastTick = std::max(sampleToTick(at, file->rate()), lastTick);
        return lastTick;
    }
};

AudioEdges::AudioEdges(std::shared_ptr<const AudioFile> file, ComparatorKind kind)
    : reader_(std::make_unique<Reader>()) {
    Reader& r = *reader_;
    r.cursor.fd = file->descriptor();
    r.file = std::move(file);
    SF_INFO info{};
    r.sound.reset(sf_open_virtual(&READ_AT_OWN_OFFSET, SFM_READ, &info, &r.cursor));
    r.atEnd = !r.sound; // (it opened before: only a file changed since reads nothing)
    r.channels = std::max(1, info.channels);
    r.comparator = makeComparator(kind, r.file->rate());
    r.samples.resize(BLOCK_FRAMES);
    if (r.channels > 1) {
        r.frames.resize(BLOCK_FRAMES * size_t(r.channels));
    }
    r.found.reserve(1024);
}

AudioEdges::~AudioEdges() = default;

bool AudioEdges::next(std::vector<uint64_t>& ticks) {
    Reader& r = *reader_;
    if (r.atEnd) {
        return false;
    }
    sf_count_t got = 0;
    if (r.channels == 1) {
        got = sf_readf_float(r.sound.get(), r.samples.data(), sf_count_t(BLOCK_FRAMES));
    } else {
        got = sf_readf_float(r.sound.get(), r.frames.data(), sf_count_t(BLOCK_FRAMES));
        const size_t channel = size_t(std::min(r.file->channel(), r.channels - 1));
        for (sf_count_t i = 0; i < got; ++i) {
            r.samples[size_t(i)] = r.frames[size_t(i) * size_t(r.channels) + channel];
        }
    }
    if (got > 0 && r.listener) {
        r.listener->samples(r.samples.data(), size_t(got), r.file->rate());
    }
    r.found.clear();
    if (got <= 0) {
        r.atEnd = true;
        r.comparator->finish(r.found);
    } else {
        r.comparator->feed(r.samples.data(), size_t(got), r.position, r.found);
        r.position += uint64_t(got);
    }
    for (double at : r.found) {
        ticks.push_back(r.toTick(at));
    }
    return got > 0 || !r.found.empty();
}

void AudioEdges::listenToSamples(SampleListener* listener) {
    reader_->listener = listener;
}

uint64_t AudioEdges::settledTick() const {
    const Reader& r = *reader_;
    if (r.atEnd) {
        return UINT64_MAX;
    }
    return r.position > SETTLED_FRAMES
               ? sampleToTick(double(r.position - SETTLED_FRAMES), r.file->rate())
               : 0;
}

namespace {

class AudioTapeSource : public TransitionSource {
  public:
    AudioTapeSource(std::shared_ptr<const AudioFile> file, ComparatorKind kind)
        : edges_(std::move(file), kind) {
        ticks_.reserve(1024);
    }

    void listenToSamples(SampleListener* listener) override { edges_.listenToSamples(listener); }

  protected:
    bool nextTransition(uint64_t& tick, bool& level) override {
        for (size_t blocks = 0; nextEdge_ == ticks_.size(); ++blocks) {
            if (blocks == MAX_BLOCKS_PER_CALL && edges_.settledTick() > 0 &&
                edges_.settledTick() != UINT64_MAX) {
                // A long stretch without a change (silence, however long the file): say how far
                // the level holds for certain and read on at the next query, so that the
                // program gets on with its polling (keys, signals) between short reads.
                promised_ = std::max(promised_, edges_.settledTick());
                tick = promised_;
                level = level_;
                return true;
            }
            ticks_.clear();
            nextEdge_ = 0;
            if (!edges_.next(ticks_)) {
                return false;
            }
        }
        tick = std::max(ticks_[nextEdge_++], promised_);
        level_ = !level_;
        level = level_;
        return true;
    }

  private:
    AudioEdges edges_;
    std::vector<uint64_t> ticks_; // the level changes of the last block read
    size_t nextEdge_ = 0;
    uint64_t promised_ = 0; // the level held up to here
    bool level_ = false;
};

} // namespace

std::unique_ptr<TapeSource> makeAudioTapeSource(std::shared_ptr<const AudioFile> file,
                                                ComparatorKind kind) {
    return std::make_unique<AudioTapeSource>(std::move(file), kind);
}

std::unique_ptr<TapeSource> openAudioTapeSource(int fd, int channel, std::string& error,
                                                bool& refused) {
    auto file = AudioFile::open(fd, channel, error, refused);
    return file ? makeAudioTapeSource(std::move(file), chosenComparator()) : nullptr;
}

} // namespace pc
