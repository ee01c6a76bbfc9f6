/*
 * Turns a tape report into figures, then the figures into plain advice. Measuring goes take by
 * take over the level windows, then once over the rows for speed, spread, polarity, cut blocks and
 * the counts of each reading. Advising compares those figures with the limits in the header and
 * words a sentence where one is crossed. It looks up take and reading names in the report by the
 * figures' own indexes, so both arguments must belong to the same tape. No state is kept between
 * calls.
 */
#include "platform/deck/report/advice.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace pc::report {
namespace {

// An amplitude ratio in dB, with the ratio held at 1e-6 or more, so silence gives -120 dB instead
// of minus infinity. A ratio of 0.5 gives about -6 dB.
double decibels(double ratio) {
    return 20.0 * std::log10(std::max(ratio, 1e-6));
}

// Takes its own copy because nth_element reorders it. With an even count the upper of the two
// middle values is returned, not their mean: 4, 1, 3, 2 gives 3. An empty list gives 0.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    auto middle = values.begin() + long(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Declared apart from its body to carry the attribute, which lets the compiler check the arguments
// against the pattern as it does for printf.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    // vsnprintf cuts a longer text at 511 characters and still ends it with a zero, so a sentence
    // of advice has to fit in that, take name included.
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

bool isGood(const Row& row) {
    return row.isBlock && row.framed.kind == BlockKind::Bytes && row.framed.checkGood;
}

// A row that names no take (a negative index) counts as the first take's, so its windows are still
// measured once.
bool onTake(const Row& row, size_t take) {
    return row.framed.take < 0 ? take == 0 : size_t(row.framed.take) == take;
}

double peakOf(const LevelWindow& w) {
    return std::max(std::fabs(w.high), std::fabs(w.low));
}

// Figures of one take, from the level windows that lie inside its blocks. Medians are used so that
// a few odd windows, such as a click or a dropout, hardly move the result. A take without windows
// keeps the defaults and hasSignal false, which makes the advice pass over it.
LevelFigures measureLevel(const TapeReport& report, size_t take) {
    LevelFigures f;
    const TakeLevel& level = report.levels[take];
    if (level.sampleRate == 0 || level.windows.empty() || level.windowSeconds <= 0.0) {
        return f;
    }
    f.hasSignal = true;
    const auto& windows = level.windows;
    const double ws = level.windowSeconds;
    // The windows wholly inside each block, and the dropouts among them.
    std::vector<size_t> chosen;
    for (const Row& row : report.rows) {
        if (!row.isBlock || !onTake(row, take)) {
            continue;
        }
        // Rounding the start up and the end down leaves out windows that are partly outside the
        // block. With windows of 0.1 s, a block from 1.23 s to 2.08 s takes windows 13 to 19, that
        // is 1.3 s to 2.0 s. A block too short to hold a whole window adds none.
        size_t first = size_t(std::ceil(ticksToSeconds(double(row.startTick)) / ws));
        size_t end = std::min(windows.size(),
                              size_t(std::floor(ticksToSeconds(double(row.endTick)) / ws)));
        if (first >= end) {
            continue;
        }
        std::vector<double> swings;
        for (size_t i = first; i < end; ++i) {
            swings.push_back(double(windows[i].high - windows[i].low));
            chosen.push_back(i);
        }
        const double typical = median(swings);
        // The threshold follows each block's own median swing, so a quiet block is not taken for
        // one long dropout. At -12 dB the factor is about 0.25: with a typical swing of 0.8, a
        // window whose least swing is under 0.2 is marked.
        const double least = typical * std::pow(10.0, DROPOUT_DB / 20.0);
        for (size_t i = first; i < end; ++i) {
            if (double(windows[i].leastSwing) < least) {
                f.dropoutWindows.push_back(i);
            }
        }
    }
    f.inBlocks = !chosen.empty();
    if (chosen.empty()) {
        // No block to measure in: the loudest tenth of the recording stands for the signal.
        std::vector<size_t> order(windows.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return peakOf(windows[a]) > peakOf(windows[b]); });
        // At least one window stays, however short the recording: 250 windows leave 25, and 7
        // leave 1. The medians below need something to work on.
        order.resize(std::max<size_t>(1, order.size() / 10));
        chosen = order;
    }
    std::vector<double> peaks, rms, hiss;
    uint64_t clipped = 0, samples = 0;
    for (size_t i : chosen) {
        const LevelWindow& w = windows[i];
        peaks.push_back(peakOf(w));
        rms.push_back(double(w.rms));
        hiss.push_back(double(w.hiss));
        clipped += w.clipped;
        samples += w.samples;
    }
    f.peakDbfs = decibels(median(peaks));
    const double h = median(hiss);
    const double r = median(rms);
    // Signal and hiss add as powers, so the hiss is taken out in squares: 0.05 measured with 0.03
    // of hiss leaves 0.04. The lower bound of 0 keeps the root valid where the hiss median is the
    // greater.
    f.rms = std::sqrt(std::max(0.0, r * r - h * h));
    f.hissDbfs = decibels(h);
    // Without measurable hiss the ratio would divide by zero; 120 dB stands for that case and
    // stays far from the hiss advice.
    f.snrDb = h > 0.0 ? decibels(f.rms / h) : 120.0;
    f.clippedPercent = samples != 0 ? 100.0 * double(clipped) / double(samples) : 0.0;
    const double hum = std::max(level.hum50, level.hum60);
    // A square wave's amplitude is its RMS level.
    f.humDb = f.rms > 0.0 ? decibels(hum / f.rms) : -120.0;
    // A line is named only when it stands out from the frequencies beside it, here by 12 dB or
    // about four times, so broad low-frequency sound does not pass for mains hum. Equal lines are
    // reported as 50 Hz.
    if (hum > level.humReference * std::pow(10.0, HUM_OVER_REFERENCE_DB / 20.0)) {
        f.humHz = level.hum50 >= level.hum60 ? 50 : 60;
    }
    return f;
}

} // namespace

// One pass over the rows gathers the counts and sums; the medians and roots are taken after it.
// Each figure has its own condition for which blocks take part, so their totals differ.
Figures measure(const TapeReport& report) {
    Figures f;
    for (size_t t = 0; t < report.levels.size(); ++t) {
        f.levels.push_back(measureLevel(report, t));
    }
    f.readings.resize(report.readings.size());
    // The blocks for which the report had no more room for a row still count in the totals. They
    // are missing from the figures below, which need the rows themselves.
    f.blocks = report.blocksLeftOut;
    f.goodBlocks = report.goodBlocksLeftOut;
    std::vector<double> ratios;
    double zeroVariance = 0.0, oneVariance = 0.0;
    for (size_t i = 0; i < report.rows.size(); ++i) {
        const Row& row = report.rows[i];
        if (!row.isBlock) {
            continue;
        }
        ++f.blocks;
        f.goodBlocks += isGood(row) ? 1 : 0;
        // A block without a reading, or with an index the report does not list, counts in the
        // totals but for no reading.
        if (row.framed.reading >= 0 && size_t(row.framed.reading) < f.readings.size()) {
            ReadingCount& r = f.readings[size_t(row.framed.reading)];
            ++r.blocks;
            r.good += isGood(row) ? 1 : 0;
        }
        if (row.syncHalves > 0) {
            ++f.syncBlocks;
            f.syncHigh += row.syncStartsHigh ? 1 : 0;
        }
        // A failed block whose rest came in after a short loss of signal.
        if (!isGood(row) && i + 1 < report.rows.size()) {
            const Row& next = report.rows[i + 1];
            // The next row must be a stretch of no block that starts soon and is busy enough to be
            // the lost remainder: 500 edges starting 40 ms after the block count, while 20 edges,
            // or a start after 300 ms, do not.
            if (!next.isBlock && next.edges >= CUT_MIN_EDGES &&
                ticksToSeconds(double(next.startTick - row.endTick)) * 1000.0 <= CUT_GAP_MS) {
                ++f.cutBlocks;
            }
        }
        // A short pilot gives too uncertain a mean for the speed. Such a block is left out of the
        // spreads too, since its halves may belong to another timing.
        if (row.pilot.count < 100) {
            continue;
        }
        const double ratio = row.pilot.mean() / ROM_HALVES.pilotTicks;
        if (std::abs(ratio - 1.0) * 100.0 > SPEED_MAX_PERCENT) {
            continue;
        }
        ratios.push_back(ratio);
        f.zeroHalves += row.zero.count;
        f.oneHalves += row.one.count;
        // Variances are pooled by the number of halves, each about its own block's mean, so a
        // change of speed between blocks does not widen the spread. 100 halves spreading 3 and 300
        // spreading 5 give the root of (900 + 7500) / 400, about 4.6.
        zeroVariance += double(row.zero.count) * std::pow(row.zero.spread(), 2.0);
        oneVariance += double(row.one.count) * std::pow(row.one.spread(), 2.0);
    }
    if (!ratios.empty()) {
        const double ratio = median(ratios);
        f.speedBlocks = uint32_t(ratios.size());
        f.pilotUs = ticksToMicroseconds(ratio * ROM_HALVES.pilotTicks);
        // Longer halves mean a slower tape, hence the inverse: a ratio of 1.05 gives about -4.8 %,
        // and 0.95 about +5.3 %.
        f.speedPercent = (1.0 / ratio - 1.0) * 100.0;
    }
    if (f.zeroHalves > 0) {
        f.zeroSpreadUs = ticksToMicroseconds(std::sqrt(zeroVariance / f.zeroHalves));
    }
    if (f.oneHalves > 0) {
        f.oneSpreadUs = ticksToMicroseconds(std::sqrt(oneVariance / f.oneHalves));
    }
    return f;
}

// Checks each take's level figures first, then those of the whole tape, and adds the advice in
// that order. Several pieces may share a topic, one for each take, or dropouts found both by level
// and by cut blocks.
std::vector<Advice> advise(const TapeReport& report, const Figures& f) {
    std::vector<Advice> advice;
    auto say = [&](Topic topic, std::string text) { advice.push_back({topic, std::move(text)}); };
    for (size_t t = 0; t < f.levels.size(); ++t) {
        const LevelFigures& l = f.levels[t];
        if (!l.hasSignal) {
            continue;
        }
        const std::string where =
            f.levels.size() > 1 ? " in " + report.levels[t].name : std::string();
        const char* span = l.inBlocks ? "the blocks" : "the loudest tenth of the recording";
        // Clipping comes first and rules out the advice on a low level, so one take is never told
        // to turn the volume both down and up.
        if (l.clippedPercent > CLIP_ADVICE_PERCENT) {
            say(Topic::Clipping,
                format("Turn the volume down: %.2f %% of the samples in %s%s are at full scale "
                       "(clipped), which flattens the signal and moves its edges.",
                       l.clippedPercent, span, where.c_str()));
        } else if (l.peakDbfs < LOW_PEAK_DBFS) {
            say(Topic::LowLevel,
                format("Turn the volume up: %s%s peak at %.1f dBFS, below %.0f dBFS, where the "
                       "sound card's own noise starts to count; keep it below clipping.",
                       span, where.c_str(), l.peakDbfs, LOW_PEAK_DBFS));
        }
        if (l.snrDb < LOW_SNR_DB) {
            say(Topic::Hiss,
                format("The hiss%s is only %.1f dB below the signal: clean and demagnetise the "
                       "heads, or play a better copy; more volume does not help when the hiss is "
                       "on the tape.",
                       where.c_str(), l.snrDb));
        }
        // Both tests are needed: the line must stand out from its neighbours, and it must be
        // strong enough against the signal to matter. Hum 20 dB below the signal is reported, 30
        // dB below is not.
        if (l.humHz != 0 && l.humDb > HUM_ADVICE_DB) {
            say(Topic::Hum,
                format("There is mains hum at %d Hz%s, %.1f dB below the signal: run the "
                       "recorder from batteries or another socket, keep its leads away from "
                       "mains leads, or try --slope, which minds hum less.",
                       l.humHz, where.c_str(), -l.humDb));
        }
        if (!l.dropoutWindows.empty()) {
            say(Topic::Dropouts,
                format("The signal drops out %zu time%s inside blocks%s (by %.0f dB or more for "
                       "a few milliseconds; marked on the level): clean the heads and the tape "
                       "path; where it stays, the tape itself is worn there.",
                       l.dropoutWindows.size(), l.dropoutWindows.size() == 1 ? "" : "s",
                       where.c_str(), -DROPOUT_DB));
        }
    }
    if (f.cutBlocks > 0) {
        say(Topic::Dropouts,
            format("%u block%s stopped short and went on after a short loss of signal (a "
                   "dropout): clean the heads and play that part again.",
                   f.cutBlocks, f.cutBlocks == 1 ? "" : "s"));
    }
    if (f.zeroHalves >= AZIMUTH_MIN_HALVES && f.oneHalves >= AZIMUTH_MIN_HALVES) {
        const bool zeroWorse = f.zeroSpreadUs > f.oneSpreadUs;
        const double worse = zeroWorse ? f.zeroSpreadUs : f.oneSpreadUs;
        const double better = zeroWorse ? f.oneSpreadUs : f.zeroSpreadUs;
        // The ratio alone would react to tiny spreads and the difference alone to a generally
        // noisy tape. 14 us against 7 us passes both; 5 us against 2 us has the ratio but only 3
        // us of excess.
        if (worse > AZIMUTH_SPREAD_RATIO * better && worse - better >= AZIMUTH_MIN_EXCESS_US) {
            say(Topic::Azimuth,
                format("The %s halves (%s bits) spread %.1f us against %.1f us for the %s ones: "
                       "the head's azimuth is probably off. Turn its azimuth screw a little at a "
                       "time and play the same stretch again until their spread is smallest.",
                       zeroWorse ? "short" : "long", zeroWorse ? "0" : "1", worse, better,
                       zeroWorse ? "long" : "short"));
        }
    }
    // A share is asked for, not all blocks, since a few syncs may be misread: 7 high of 10 is
    // enough, 6 of 10 is not.
    if (f.syncBlocks > 0 && double(f.syncHigh) >= POLARITY_SHARE * double(f.syncBlocks)) {
        say(Topic::Polarity,
            format("The signal is upside down: %u of %u blocks' syncs start on a high half, where "
                   "the Spectrum's own start low. This program reads either way; should another "
                   "program or an emulator fail on the recording, invert it.",
                   f.syncHigh, f.syncBlocks));
    }
    if (f.speedBlocks > 0 && std::abs(f.speedPercent) > SPEED_ADVICE_PERCENT) {
        say(Topic::Speed,
            format("The tape plays %.1f %% too %s (pilot halves of %.1f us against the standard "
                   "%.1f us): this program follows it, but check the recorder's speed (a worn "
                   "belt or pinch roller) before writing tapes with it.",
                   std::abs(f.speedPercent), f.speedPercent > 0 ? "fast" : "slow", f.pilotUs,
                   ticksToMicroseconds(ROM_HALVES.pilotTicks)));
    }
    const uint64_t failed = f.blocks - f.goodBlocks;
    size_t used = 0;
    for (const ReadingCount& r : f.readings) {
        used += r.blocks > 0 ? 1 : 0;
    }
    // When several readings gave blocks, their shares are shown. The suggestion to try the other
    // comparator is made only if a single reading was used and blocks failed, for with more
    // readings there is no one other to name.
    if (used > 1) {
        std::string text = "The blocks came from more than one reading:";
        for (size_t i = 0; i < f.readings.size(); ++i) {
            if (f.readings[i].blocks > 0) {
                text += format(" the %s reading gave %llu (%llu good),", report.readings[i].c_str(),
                               (unsigned long long)f.readings[i].blocks,
                               (unsigned long long)f.readings[i].good);
            }
        }
        // Each reading's part ends in a comma, so the last one is overwritten to close the
        // sentence.
        text.back() = '.';
        say(Topic::Reading, text);
    } else if (failed > 0 && report.readings.size() == 1) {
        const bool slope = report.readings[0] == "slope";
        say(Topic::Reading,
            format("%llu of %llu blocks failed: read the recording again %s --slope, %s, which "
                   "reads some recordings the other does not.",
                   (unsigned long long)failed, (unsigned long long)f.blocks,
                   slope ? "without" : "with",
                   slope ? "the level comparator" : "the slope comparator"));
    }
    return advice;
}

} // namespace pc::report
