// A simulated cable and recorder behind the parallel port's interface: the tape plays into the
// status line in the line's real time, from the first moment the program listens, and goes on
// playing whatever the program does meanwhile, as a cassette does; the data lines are recorded
// against the same clock.
#include "platform/deck/cable/port.h"
#include "platform/pc/clock.h"

namespace pc {
namespace {

class SimulatedCable : public ParallelPort {
  public:
    SimulatedCable(std::unique_ptr<TapeSource> input, std::unique_ptr<TapeSink> output)
        : input_(std::move(input)), output_(std::move(output)), startNanos_(lineNanos()) {}
    ~SimulatedCable() override {
        if (output_) {
            output_->finish(lineTick());
        }
    }
    SimulatedCable(const SimulatedCable&) = delete;
    SimulatedCable& operator=(const SimulatedCable&) = delete;

    uint8_t readStatus() override {
        uint64_t line = lineNanos();
        if (!playing_) {
            playing_ = true;
            playNanos_ = line;
        }
        uint64_t tape = nanosToTicks(line - playNanos_);
        if (input_ && tape >= span_.until) {
            span_ = input_->spanAt(tape);
        }
        lastTape_ = tape;
        return statusWithTape(input_ && span_.level);
    }
    void writeData(uint8_t value) override {
        bool high = value != 0;
        if (output_ && (high != high_ || !written_)) {
            output_->setLevel(lineTick(), high);
        }
        high_ = high;
        written_ = true;
    }
    bool inputEnded() override { return !input_ || (playing_ && input_->endedAt(lastTape_)); }

  private:
    uint64_t lineTick() const { return nanosToTicks(lineNanos() - startNanos_); }

    std::unique_ptr<TapeSource> input_;
    std::unique_ptr<TapeSink> output_;
    uint64_t startNanos_;
    bool playing_ = false;
    uint64_t playNanos_ = 0;
    uint64_t lastTape_ = 0;
    TapeSpan span_{false, 0};
    bool high_ = false;
    bool written_ = false;
};

} // namespace

std::unique_ptr<ParallelPort> makeSimulatedCable(std::unique_ptr<TapeSource> input,
                                                 std::unique_ptr<TapeSink> output) {
    return std::make_unique<SimulatedCable>(std::move(input), std::move(output));
}

} // namespace pc
