#include "platform/deck/report/collector.h"

#include <algorithm>
#include <cmath>

namespace pc::report {

const HalfLengths& standardHalvesFor(double pilotTicks) {
    const double off = std::abs(pilotTicks - DOUBLE_SPEED_HALVES.pilotTicks);
    return off <= 0.25 * DOUBLE_SPEED_HALVES.pilotTicks ? DOUBLE_SPEED_HALVES : ROM_HALVES;
}

double HalfTiming::spread() const {
    if (count == 0) {
        return 0.0;
    }
    const double m = mean();
    return std::sqrt(std::max(0.0, squares / double(count) - m * m));
}

int Collector::addTake(const std::string& name) {
    report_.takes.push_back(name);
    report_.levels.emplace_back();
    report_.levels.back().name = name;
    takes_.emplace_back();
    return int(takes_.size() - 1);
}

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
        if (block_.syncHalves++ == 0) {
            block_.syncStartsHigh = high;
        }
        break;
    case HalfRole::Data: {
        // The bit's standard lengths, at the speed the pilot gives.
        const double pilot = block_.pilot.count != 0 ? block_.pilot.mean() : ROM_HALVES.pilotTicks;
        const HalfLengths& standard = standardHalvesFor(pilot);
        const double zero = pilot * standard.zeroTicks / standard.pilotTicks;
        const double one = pilot * standard.oneTicks / standard.pilotTicks;
        const double t = double(ticks);
        const bool isZero = std::abs(t - zero) <= DATA_HALF_TOLERANCE * zero;
        const bool isOne = std::abs(t - one) <= DATA_HALF_TOLERANCE * one;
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
        break;
    }
    }
}

void Collector::beginBlock(uint64_t tick) {
    if (finished_) {
        return;
    }
    if (inBlock_) {
        endBlock(BlockSummary{BlockKind::NoSync});
    }
    closeStretch();
    closeNoise();
    inBlock_ = true;
    block_ = Row();
    block_.isBlock = true;
    block_.startTick = block_.endTick = tick;
    block_.edges = 1;
    block_.histogram = histogram();
    pendingHalf_ = pendingOne_ = pendingWrong_ = false;
    report_.endTick = std::max(report_.endTick, tick);
}

void Collector::endBlock(const BlockSummary& framed) {
    if (!inBlock_) {
        return;
    }
    inBlock_ = false;
    block_.framed = framed;
    if (listener_) {
        listener_->block(block_, report_);
    }
    keep(std::move(block_));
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
    if (inBlock_) {
        // The framer did not end it: a block cut off where the tape ended.
        endBlock(BlockSummary{BlockKind::NoSync});
    }
    closeStretch();
    closeNoise();
    for (size_t i = 0; i < takes_.size(); ++i) {
        Take& t = takes_[i];
        t.level.finish();
        t.hum.finish();
        t.level.fill(report_.levels[i]);
        t.hum.fill(report_.levels[i]);
    }
    finished_ = true;
}

} // namespace pc::report
