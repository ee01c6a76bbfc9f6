// The sound card's output as the tape output: the rendered square wave played to the recorder's
// line in, holding the clock to the card's own. A device that stops taking sound is given up, and
// the program goes on as with no output.
#include "platform/deck/sink/audio_sink.h"

#ifdef KORVIN_HAVE_PULSE
#include "platform/sound/tape_stream.h"
#endif

namespace pc {

#ifdef KORVIN_HAVE_PULSE
namespace {

// A write that fails, or finds no room for half a second (the server gone, the device
// suspended), gives the stream up.
class PulseWriter : public SampleWriter {
  public:
    explicit PulseWriter(std::unique_ptr<PulseStream> stream) : stream_(std::move(stream)) {}
    ~PulseWriter() override {
        if (stream_) {
            stream_->drain(1000000);
        }
    }
    bool starved() override { return stream_ && stream_->runningLow(); }
    void write(const short* samples, size_t count) override {
        // A device that stops taking samples is given up after half a second, so the block
        // fails and the program goes on. Before it has begun to play it is given longer: a
        // device waking from suspend, or a server's first block, can take a second or two.
        uint64_t waitMicros = stream_ && stream_->started() ? 500000 : 5000000;
        if (stream_ && !stream_->write(reinterpret_cast<const uint8_t*>(samples),
                                       count * sizeof(short), waitMicros)) {
            stream_.reset();
        }
    }

  private:
    std::unique_ptr<PulseStream> stream_;
};

} // namespace

std::unique_ptr<TapeSink> openLiveTapeSink(const std::string& device, std::string& error) {
    auto stream = openTapeStream(PA_STREAM_PLAYBACK, PA_SAMPLE_S16NE, device, error);
    if (!stream) {
        return nullptr;
    }
    return makeRenderingSink(std::make_unique<PulseWriter>(std::move(stream)), TAPE_STREAM_RATE,
                             true);
}
#else
std::unique_ptr<TapeSink> openLiveTapeSink(const std::string&, std::string& error) {
    error = "this build has no sound card support (PulseAudio)";
    return nullptr;
}
#endif

} // namespace pc
