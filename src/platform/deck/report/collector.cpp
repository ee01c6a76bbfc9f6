/*
 * Builds the tape report while the tape is being read. Sound samples go by take into the level and
 * hum measures, while half-waves go into the open block's row or, between blocks, into a row of
 * noise made of unbroken stretches. Beginning a block closes whatever was open, and ending it
 * attaches the framer's verdict, tells the listener and stores the row. The batch entry for halves
 * must give the same figures as the single one, so a change to one belongs in both. Finishing
 * closes the open rows and fills in the takes' levels; samples and halves that come later are
 * ignored.
 */
#include "platform/deck/report/collector.h"

#include <algorithm>
#include <cmath>

namespace pc::report {

namespace {

// The whole ticks t with |t - middle| <= tolerance, as t - first <= width (unsigned): none where
// there are none.
struct TickRange {
    // The empty range relies on unsigned wrap-around: for any 16-bit t, t - UINT32_MAX is t + 1,
    // which is never <= 0.
    uint32_t first = UINT32_MAX;
    uint32_t width = 0;
};
// Lets one unsigned comparison test both ends. A middle of 855 with a tolerance of 213.75 gives
// first 642 and width 426; a length of 600 wraps to a huge number and fails, 1068 gives just 426
// and passes. The limits are clamped to what a 16-bit length can hold.
TickRange wholeTicksWithin(double middle, double tolerance) {
    const double low = std::max(0.0, std::ceil(middle - tolerance));
    const double high = std::min(double(UINT16_MAX), std::floor(middle + tolerance));
    if (high < low) {
        return {};
    }
    return TickRange{uint32_t(low), uint32_t(high - low)};
}

} // namespace

// Double speed is chosen when the pilot lies within a quarter of its standard length; everything
// else counts as the ROM's timing.
const HalfLengths& standardHalvesFor(double pilotTicks) {
    const double off = std::abs(pilotTicks - DOUBLE_SPEED_HALVES.pilotTicks);
    return off <= 0.25 * DOUBLE_SPEED_HALVES.pilotTicks ? DOUBLE_SPEED_HALVES : ROM_HALVES;
}

double HalfTiming::spread() const {
    if (count == 0) {
        return 0.0;
    }
    const double m = mean();
    // The standard deviation from the running sums: halves of 850 and 860 have a mean square of
    // 731050 and a squared mean of 731025, so the spread is 5. Rounding can bring the difference
    // just below zero when all are alike, hence the bound.
    return std::sqrt(std::max(0.0, squares / double(count) - m * m));
}

// The report's levels and the private takes grow together, so the returned index fits both;
// finish() relies on that.
int Collector::addTake(const std::string& name) {
    report_.takes.push_back(name);
    report_.levels.emplace_back();
    report_.levels.back().name = name;
    takes_.emplace_back();
    return int(takes_.size() - 1);
}

// A name already known returns its old index, so several takes read the same way share one entry.
int Collector::addReading(const std::string& name) {
    auto known = std::find(report_.readings.begin(), report_.readings.end(), name);
    if (known != report_.readings.end()) {
        return int(known - report_.readings.begin());
    }
    report_.readings.push_back(name);
    return int(report_.readings.size() - 1);
}

void Collector::signal(int take, const float* samples, size_t count, uint32_t sampleRate) {
    if (take < 0 || size_t(take) >= takes_.size() || sampleRate == 0 || finished_) {
        return;
    }
    Take& t = takes_[size_t(take)];
    if (t.rate == 0) {
        // The first samples fix the take's rate and start both measures. Hum is measured on the
        // means the level measure gives out, at that measure's probe rate, and so has to be
        // started after it.
        t.rate = sampleRate;
        t.level.start(sampleRate);
        t.hum.start(t.level.probeRateHz());
    }
    if (sampleRate != t.rate) {
        return; // one recording has one rate
    }
    t.probeMeans.clear();
    t.level.feed(samples, count, &t.probeMeans);
    t.hum.feed(t.probeMeans.data(), t.probeMeans.size());
}

std::unique_ptr<HalfHistogram> Collector::histogram() const {
    if (report_.rows.size() >= MAX_HISTOGRAM_ROWS) {
        return nullptr;
    }
    return std::make_unique<HalfHistogram>();
}

// Takes one half-wave. Inside a block a gap-long half moves the end and the edge count but stays
// out of the timing figures; between blocks it ends the current stretch. A half that ends before
// it starts is dropped, as the unsigned length would wrap.
void Collector::half(uint64_t startTick, uint64_t endTick, bool high, HalfRole role) {
    if (finished_ || endTick < startTick) {
        return;
    }
    const uint64_t ticks = endTick - startTick;
    report_.endTick = std::max(report_.endTick, endTick);
    if (inBlock_) {
        if (ticks < GAP_TICKS) {
            blockHalf(startTick, ticks, high, role);
        }
        block_.endTick = endTick;
        ++block_.edges;
        return;
    }
    // A stretch is unbroken: a half that does not start where the last one ended opens a new
    // stretch in the same noise row.
    if (ticks >= GAP_TICKS || (stretchEdges_ > 0 && startTick != stretchEnd_)) {
        closeStretch();
    }
    if (ticks >= GAP_TICKS) {
        return;
    }
    if (!inNoise_) {
        inNoise_ = true;
        noise_ = Row();
        noise_.startTick = startTick;
        noise_.histogram = histogram();
    }
    if (stretchEdges_ == 0) {
        stretchStart_ = startTick;
        // The first half brings its starting edge as well as its end, so three halves in a row
        // make four edges.
        stretchEdges_ = 1;
    }
    stretchEnd_ = endTick;
    ++stretchEdges_;
    if (noise_.histogram) {
        noise_.histogram->add(ticks);
    }
}

void Collector::blockHalf(uint64_t startTick, uint64_t ticks, bool high, HalfRole role) {
    if (block_.histogram) {
        block_.histogram->add(ticks);
    }
    switch (role) {
    case HalfRole::Noise:
        break;
    case HalfRole::Pilot:
        block_.pilot.add(double(ticks));
        break;
    case HalfRole::Sync:
        // The first sync half alone decides the polarity; later ones are just counted.
        if (block_.syncHalves++ == 0) {
            block_.syncStartsHigh = high;
        }
        break;
    case HalfRole::Data:
        dataHalf(startTick, double(ticks));
        break;
    }
}

// Scales the standard lengths by the measured pilot, so a tape 5 % slow gets bit lengths 5 %
// longer. It runs at a block's first data half, when the pilot is in, and the result holds until
// the next block. Without a pilot the ROM's speed is assumed.
void Collector::learnBitLengths() {
    // The bit's standard lengths, at the speed the pilot gives.
    const double pilot = block_.pilot.count != 0 ? block_.pilot.mean() : ROM_HALVES.pilotTicks;
    const HalfLengths& standard = standardHalvesFor(pilot);
    zeroTicks_ = pilot * standard.zeroTicks / standard.pilotTicks;
    oneTicks_ = pilot * standard.oneTicks / standard.pilotTicks;
    zeroTolerance_ = DATA_HALF_TOLERANCE * zeroTicks_;
    oneTolerance_ = DATA_HALF_TOLERANCE * oneTicks_;
    bitLengthsKnown_ = true;
}

void Collector::dataHalf(uint64_t startTick, double t) {
    if (!bitLengthsKnown_) {
        learnBitLengths();
    }
    // Sorts a half by length and pairs it with its neighbour. With lengths of 855 and 1710, the
    // pair 855, 1710 marks the second half wrong. If the first half fits neither kind, the second
    // is judged by its length alone, so one bad half is not counted twice.
    const bool isZero = std::abs(t - zeroTicks_) <= zeroTolerance_;
    const bool isOne = std::abs(t - oneTicks_) <= oneTolerance_;
    bool wrong = !isZero && !isOne;
    if (isZero) {
        block_.zero.add(t);
    } else if (isOne) {
        block_.one.add(t);
    }
    if (!pendingHalf_) {
        pendingHalf_ = true;
        pendingOne_ = isOne;
        pendingWrong_ = wrong;
    } else {
        // The second half of a bit must be of the first one's kind.
        wrong = wrong || (!pendingWrong_ && isOne != pendingOne_);
        pendingHalf_ = false;
    }
    if (wrong) {
        if (block_.firstWrongHalf < 0) {
            block_.firstWrongHalf = block_.dataHalves;
            block_.firstWrongTick = startTick;
        }
        ++block_.wrongHalves;
    }
    ++block_.dataHalves;
}

// The batch form of half(), for runs of adjoining halves with one role, whose levels alternate
// from firstHigh.
void Collector::halves(uint64_t startTick, const uint16_t* lengths, size_t count, bool firstHigh,
                       HalfRole role) {
    if (count == 0) {
        return;
    }
    // The sync takes the slow way because its first half's level has to be noted.
    if (!inBlock_ || finished_ || role == HalfRole::Sync) {
        // Between blocks, and the sync's two halves: one at a time.
        for (size_t i = 0; i < count; ++i) {
            half(startTick, startTick + lengths[i], firstHigh == (i % 2 == 0), role);
            startTick += lengths[i];
        }
        return;
    }
    // Inside a block: the loops below do what blockHalf does for each half, in whole ticks
    // (the lengths, their sums and their squares' sums are exact as integers and as doubles).
    HalfHistogram* histogram = block_.histogram.get();
    uint64_t at = startTick;
    if (histogram) {
        for (size_t i = 0; i < count; ++i) {
            histogram->add(lengths[i]);
        }
    }
    if (role == HalfRole::Pilot) {
        uint64_t sum = 0, squares = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint64_t t = lengths[i];
            sum += t;
            squares += t * t;
        }
        block_.pilot.add(uint32_t(count), double(sum), double(squares));
        at += sum;
    } else if (role == HalfRole::Data) {
        if (!bitLengthsKnown_) {
            learnBitLengths();
        }
        // Each half's kind without a branch on it (random bytes make it unforeseeable): 0 for
        // neither length, 1 for a 0's half, 2 for a 1's.
        const TickRange zero = wholeTicksWithin(zeroTicks_, zeroTolerance_);
        const TickRange one = wholeTicksWithin(oneTicks_, oneTolerance_);
        uint64_t counts[3] = {}, sums[3] = {}, squares[3] = {};
        bool pending = pendingHalf_, pendingOne = pendingOne_, pendingWrong = pendingWrong_;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t t = lengths[i];
            const bool isZero = t - zero.first <= zero.width;
            const bool isOne = t - one.first <= one.width;
            // The two ranges must not overlap: a length in both would give 3, and the tables have
            // three slots.
            const unsigned kind = unsigned(isZero) + 2 * unsigned(isOne);
            ++counts[kind];
            sums[kind] += t;
            squares[kind] += uint64_t(t) * t;
            const bool unknown = kind == 0;
            // The second half of a bit must be of the first one's kind.
            const bool wrong = unknown || (pending && !pendingWrong && isOne != pendingOne);
            pendingOne = pending ? pendingOne : isOne;
            pendingWrong = pending ? pendingWrong : unknown;
            pending = !pending;
            if (wrong) {
                if (block_.firstWrongHalf < 0) {
                    // dataHalves is advanced only after the loop, so the position in this batch is
                    // added to get the half's index within the block.
                    block_.firstWrongHalf = block_.dataHalves + uint32_t(i);
                    block_.firstWrongTick = at;
                }
                ++block_.wrongHalves;
            }
            at += t;
        }
        pendingHalf_ = pending;
        pendingOne_ = pendingOne;
        pendingWrong_ = pendingWrong;
        block_.dataHalves += uint32_t(count);
        block_.zero.add(uint32_t(counts[1]), double(sums[1]), double(squares[1]));
        block_.one.add(uint32_t(counts[2]), double(sums[2]), double(squares[2]));
    } else {
        for (size_t i = 0; i < count; ++i) {
            at += lengths[i];
        }
    }
    block_.endTick = at;
    block_.edges += count;
    report_.endTick = std::max(report_.endTick, at);
}

void Collector::beginBlock(uint64_t tick) {
    if (finished_) {
        return;
    }
    // Must come before the block's state is reset, or an unfinished block or noise row would be
    // lost.
    closeOpenRows();
    inBlock_ = true;
    block_ = Row();
    block_.isBlock = true;
    block_.startTick = block_.endTick = tick;
    // The edge the block starts on; each half then adds the one it ends with.
    block_.edges = 1;
    block_.histogram = histogram();
    pendingHalf_ = pendingOne_ = pendingWrong_ = false;
    bitLengthsKnown_ = false;
    report_.endTick = std::max(report_.endTick, tick);
}

void Collector::endBlock(const BlockSummary& framed) {
    if (!inBlock_) {
        return;
    }
    inBlock_ = false;
    block_.framed = framed;
    if (listener_) {
        // Called before the row is stored, as storing moves it away. The listener therefore also
        // hears of blocks that the report has no room for.
        listener_->block(block_, report_);
    }
    keep(std::move(block_));
}

void Collector::closeOpenRows() {
    if (inBlock_) {
        // The framer did not end it (a block cut off where another began, or the tape ended).
        endBlock(BlockSummary{BlockKind::NoSync});
    }
    // The stretch goes first because it adds its edges and end to the noise row that is stored
    // next.
    closeStretch();
    closeNoise();
}

void Collector::closeStretch() {
    if (stretchEdges_ >= 2) {
        if (listener_) {
            listener_->noBlock(stretchStart_, stretchEnd_, stretchEdges_);
        }
        ++noise_.stretches;
        noise_.edges += stretchEdges_;
        noise_.endTick = stretchEnd_;
    }
    stretchEdges_ = 0;
}

void Collector::closeNoise() {
    if (inNoise_) {
        inNoise_ = false;
        if (noise_.stretches > 0) {
            keep(std::move(noise_));
        }
    }
}

// Memory is bounded on a long tape: past MAX_ROWS only counts are kept, and past
// MAX_HISTOGRAM_ROWS rows are stored without their histogram.
void Collector::keep(Row&& row) {
    if (report_.rows.size() >= MAX_ROWS) {
        if (row.isBlock) {
            ++report_.blocksLeftOut;
            if (row.framed.kind == BlockKind::Bytes && row.framed.checkGood) {
                ++report_.goodBlocksLeftOut;
            }
        } else {
            report_.stretchesLeftOut += row.stretches;
        }
        return;
    }
    if (report_.rows.size() >= MAX_HISTOGRAM_ROWS) {
        row.histogram.reset();
    }
    report_.rows.push_back(std::move(row));
}

void Collector::finish() {
    if (finished_) {
        return;
    }
    closeOpenRows();
    for (size_t i = 0; i < takes_.size(); ++i) {
        Take& t = takes_[i];
        t.level.finish();
        t.hum.finish();
        t.level.fill(report_.levels[i]);
        t.hum.fill(report_.levels[i]);
    }
    // Set last, after the open rows are stored; a second call then returns at once and does not
    // fill the levels again.
    finished_ = true;
}

} // namespace pc::report
