#include "platform/deck/signal/level/half_mender.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace pc {
namespace {

// The halves before a half that does not fit that are read again with it (the pair it belongs to
// may have begun there).
constexpr size_t BEFORE = 2;
// Of the halves looked at, how many must be data's (or the pilot's) for the stretch to be data
// (or pilot).
constexpr unsigned CONTEXT_LEAST = 6;
// The longest an edge may be held back: the live input looks ahead by more than this.
constexpr double MAX_LAG_S = 0.02;
// A pilot's halves lie within these parts of their median; one shorter than the first, whose
// next makes up two halves within the second range, has its edge placed again.
constexpr double PILOT_LEAST = 0.8, PILOT_MOST = 1.25;
constexpr double PILOT_PAIR_LEAST = 1.8, PILOT_PAIR_MOST = 2.3;
// A pilot's sync gives the data after it a first short and long half (a standard block's are 0.39
// and 0.79 of its pilot's, a double-speed one's 0.42 and 0.83); they are followed from there.
constexpr double SHORT_OF_PILOT = 0.4, LONG_OF_PILOT = 0.8;
// The sync's halves (a standard block's are 0.31 and 0.34 of its pilot's) are each under the first
// part of the pilot's half, and together under the second.
constexpr double SYNC_MOST = 0.42, SYNC_PAIR_MOST = 0.75;
// A pilot's halves, as the median of the last ones, stay this near from one to the next, for at
// least LEAST_PILOT_RUN halves before a sync (the hiss between blocks may look like a few); and
// its half lies between a double-speed pilot's and a standard one's, 10 % fast or slow.
constexpr double SAME_PILOT = 0.1;
constexpr unsigned LEAST_PILOT_RUN = 64;
constexpr double SHORTEST_PILOT_S = 0.00027, LONGEST_PILOT_S = 0.00068;
// A "pilot" whose half lies this near the long or short half the last sync gave is a run of 1-bits
// or 0-bits (a double-speed pilot's is 1.22 times a standard 0-bit's).
constexpr double SAME_HALF = 0.15;
constexpr double FOLLOW = 1.0 / 16.0; // per half
// ...as far as this part of the lengths at the sync (wow and flutter move them a few per cent).
constexpr double WOW = 0.2;
// A data half's range, in parts of the difference between the long and the short half.
constexpr double SHORT_BELOW = 0.3; // of the short half itself
constexpr double SHORT_ABOVE = 0.3, LONG_BELOW = 0.45, LONG_ABOVE = 0.3;
// A half longer than this many long halves is a gap, not a lost half; a stretch read again ends
// within this many after the half that did not fit.
constexpr double LONGEST_MENDED = 3.0, LONGEST_STRETCH = 4.0;
// A half's length in a stretch read again costs LENGTH_COST of the signal's level for each
// LENGTH_SPREAD_S squared that it lies from its kind's typical length (hiss moves a recorded edge
// by about this much).
constexpr double LENGTH_COST = 1.0;
constexpr double LENGTH_SPREAD_S = 0.000035;
// A stretch read again must fit at least this part of the signal's level over the halves before.
constexpr double LEAST_FIT = 0.5;
// Edges given, kept as the context of the next ones.
constexpr size_t KEEP_GIVEN = 12, DROP_GIVEN = 256;

double median(std::array<double, 8> halves) {
    std::nth_element(halves.begin(), halves.begin() + 4, halves.end());
    return halves[4];
}

} // namespace

HalfMender::HalfMender(uint32_t sampleRate)
    : maxLagSamples_(MAX_LAG_S * double(sampleRate)),
      spreadSamples_(std::max(1.0, LENGTH_SPREAD_S * double(sampleRate))),
      shortestPilot_(SHORTEST_PILOT_S * double(sampleRate)),
      longestPilot_(LONGEST_PILOT_S * double(sampleRate)), sums_(RING, 0.0) {}

void HalfMender::reset() {
    total_ = 0.0;
    started_ = false;
    first_ = next_ = 0;
    edges_.clear();
    given_ = cursor_ = 0;
    held_ = false;
    ready_.clear();
    haveData_ = false;
    pilotRun_ = 0;
    lastPilot_ = 0.0;
}

void HalfMender::feed(const float* signal, size_t count, uint64_t first,
                      const std::vector<SlicedEdge>& sliced, std::vector<double>& out) {
    if (count == 0) {
        return;
    }
    if (!started_) {
        started_ = true;
        first_ = first;
    }
    // The running sum in registers; the edges held and the sums the fits read are brought up to
    // date before an edge, or an edge overdue, is looked at.
    double total = total_;
    double* const sums = sums_.data();
    const SlicedEdge* next = sliced.data();
    const SlicedEdge* const end = next + sliced.size();
    bool held = held_;
    double due = oldestHeld_ + maxLagSamples_;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t n = first + i;
        total += double(signal[i]);
        sums[(n + 1) & RING_MASK] = total;
        if ((held && double(n) > due) || (next != end && next->takenAt == n)) {
            total_ = total;
            next_ = n + 1;
            if (overdue(n)) {
                flush();
                give(out);
            }
            for (; next != end && next->takenAt == n; ++next) {
                edge(next->at, next->high);
                give(out);
            }
            held = held_;
            due = oldestHeld_ + maxLagSamples_;
        }
    }
    total_ = total;
    next_ = first + count;
}

void HalfMender::edge(double at, bool high) {
    if (!held_) {
        held_ = true;
        oldestHeld_ = at;
    }
    edges_.push_back(Edge{at, high});
    advance(false);
    release(false);
}

void HalfMender::flush() {
    advance(true);
    release(true);
}

void HalfMender::setClasses() {
    longHalf_ = std::max(longHalf_, 1.6 * shortHalf_);
    const double apart = longHalf_ - shortHalf_;
    shortLeast_ = (1.0 - SHORT_BELOW) * shortHalf_;
    shortMost_ = shortHalf_ + SHORT_ABOVE * apart;
    longLeast_ = longHalf_ - LONG_BELOW * apart;
    longMost_ = longHalf_ + LONG_ABOVE * apart;
}

void HalfMender::advance(bool flushing) {
    static_assert(CONTEXT == 8, "the median takes eight halves");
    while (cursor_ < edges_.size()) {
        const size_t k = cursor_;
        // The half from edge k and the two after it must be known (and, to read a stretch again,
        // what follows it).
        if (k + 3 >= edges_.size() || k < CONTEXT) {
            if (k + 3 >= edges_.size() && !flushing) {
                return;
            }
            ++cursor_;
            continue;
        }
        std::array<double, CONTEXT> context{};
        unsigned dataHalves = 0;
        for (size_t i = 0; i < CONTEXT; ++i) {
            context[i] = half(k - CONTEXT + i);
            dataHalves += haveData_ && isData(context[i]) ? 1u : 0u;
        }
        const double before = half(k - 1), twoBefore = half(k - 2);
        const double h = half(k), after = half(k + 1);

        // Pilot: its half-period from the halves before.
        const double pilot = median(context);
        auto isPilot = [&](double v) {
            return v >= PILOT_LEAST * pilot && v <= PILOT_MOST * pilot;
        };
        unsigned pilotHalves = 0;
        for (double v : context) {
            pilotHalves += isPilot(v) ? 1u : 0u;
        }
        const bool inPilot = pilotHalves >= CONTEXT_LEAST && isPilot(twoBefore);
        // How long the halves have been a pilot's, of much the same length.
        pilotRun_ =
            inPilot && std::fabs(pilot - lastPilot_) <= SAME_PILOT * lastPilot_ ? pilotRun_ + 1 : 0;
        lastPilot_ = inPilot ? pilot : 0.0;
        if (inPilot) {
            // The sync: two halves well under the pilot's, together shorter than one of its
            // bit-halves' pairs, after a pilot of a length a pilot has. It gives the data its
            // lengths, unless the "pilot" was a run of 1-bits or 0-bits (a 0-bit after 1-bits,
            // or a split half, may look like a sync).
            if (pilotRun_ >= LEAST_PILOT_RUN && pilot >= shortestPilot_ && pilot <= longestPilot_ &&
                isPilot(before) && h < SYNC_MOST * pilot && after < SYNC_MOST * pilot &&
                h + after < SYNC_PAIR_MOST * pilot &&
                (!haveData_ || (std::fabs(pilot - syncLong_) > SAME_HALF * syncLong_ &&
                                std::fabs(pilot - syncShort_) > SAME_HALF * syncShort_))) {
                syncPilot_ = pilot;
                shortHalf_ = syncShort_ = SHORT_OF_PILOT * pilot;
                longHalf_ = syncLong_ = LONG_OF_PILOT * pilot;
                haveData_ = true;
                setClasses();
                dataLevel_ = pilotLevel(k);
            }
            // A half far shorter than the pilot's, with the one before or after it making up two:
            // the edge between was moved by hiss.
            auto isPair = [&](double pair) {
                return pair >= PILOT_PAIR_LEAST * pilot && pair <= PILOT_PAIR_MOST * pilot;
            };
            if (h < PILOT_LEAST * pilot) {
                const Kind pilotKind{PILOT_LEAST * pilot, PILOT_MOST * pilot, pilot, pilotLevel(k)};
                if (isPair(before + h)) {
                    refit(k - 1, k + 1, pilotKind);
                    cursor_ = k + 1;
                    continue;
                }
                if (isPair(h + after) && isPilot(half(k + 2))) {
                    refit(k, k + 2, pilotKind);
                    cursor_ = k + 2;
                    continue;
                }
            }
        }

        // Data.
        if (haveData_ && dataHalves >= CONTEXT_LEAST && isData(before) && isData(twoBefore)) {
            const bool misfit = !isData(h) && h < LONGEST_MENDED * longHalf_;
            const bool lone = isData(h) && isData(after) && isShort(before) == isShort(after) &&
                              isShort(h) != isShort(before);
            if (misfit || lone) {
                // The stretch ends where two halves in a row fit again.
                size_t end = k + 1;
                bool known = true;
                while (!(isData(half(end)) && isData(half(end + 1))) &&
                       edges_[end].at - edges_[k].at < LONGEST_STRETCH * longHalf_) {
                    if (end + 2 >= edges_.size() - 1) {
                        known = false;
                        break;
                    }
                    ++end;
                }
                if (!known && !flushing) {
                    return;
                }
                if (known) {
                    const size_t from = k - 1 - BEFORE, to = end + 1;
                    const Kind kinds[2] = {{shortLeast_, shortMost_, shortHalf_, dataLevel_},
                                           {longLeast_, longMost_, longHalf_, dataLevel_}};
                    // Unless the stretch fits the last pilot's halves at least as well: the
                    // next block's pilot, which would not fit data's lengths.
                    const Kind pilotKind{PILOT_LEAST * syncPilot_, PILOT_MOST * syncPilot_,
                                         syncPilot_, dataLevel_};
                    const double asPilot = fit(from, to, &pilotKind, 1, false);
                    const size_t count = edges_.size();
                    const double asData = fit(from, to, kinds, 2, true);
                    if (asData > asPilot && asData >= LEAST_FIT * dataLevel_ * fitLength_) {
                        replace(from, to);
                        cursor_ = to + edges_.size() - count;
                        continue;
                    }
                }
            } else if (const double level = levelOf(k); level >= LEAST_FIT * dataLevel_) {
                // A half of the block's (not the hiss's after it) is followed, within the
                // tape's wow of the lengths its sync gave.
                if (isShort(h)) {
                    shortHalf_ = std::clamp(shortHalf_ + (h - shortHalf_) * FOLLOW,
                                            (1.0 - WOW) * syncShort_, (1.0 + WOW) * syncShort_);
                } else {
                    longHalf_ = std::clamp(longHalf_ + (h - longHalf_) * FOLLOW,
                                           (1.0 - WOW) * syncLong_, (1.0 + WOW) * syncLong_);
                }
                setClasses();
                dataLevel_ += (level - dataLevel_) * FOLLOW;
            }
        }
        ++cursor_;
    }
}

bool HalfMender::sumsHold(int64_t from, int64_t to) const {
    return started_ && from >= int64_t(first_) && to <= int64_t(next_) &&
           int64_t(next_) - from < int64_t(RING);
}

double HalfMender::levelOf(size_t i) const {
    const int64_t from = int64_t(std::ceil(edges_[i].at)),
                  to = int64_t(std::ceil(edges_[i + 1].at));
    if (to <= from || !sumsHold(from, to)) {
        return 0.0;
    }
    return std::fabs(sumTo(to) - sumTo(from)) / double(to - from);
}

double HalfMender::pilotLevel(size_t k) const {
    double level = 0.0;
    for (size_t i = k - CONTEXT; i < k; ++i) {
        level += levelOf(i) / double(CONTEXT);
    }
    return level;
}

bool HalfMender::refit(size_t from, size_t to, const Kind& kind) {
    if (fit(from, to, &kind, 1, false) < LEAST_FIT * kind.signal * fitLength_) {
        return false;
    }
    replace(from, to);
    return true;
}

double HalfMender::fit(size_t from, size_t to, const Kind* kind, unsigned kinds, bool pairs) {
    const int64_t start = int64_t(std::ceil(edges_[from].at));
    const int64_t end = int64_t(std::ceil(edges_[to].at));
    constexpr double NONE = -std::numeric_limits<double>::infinity();
    fitted_.clear();
    if (end <= start || !sumsHold(start, end)) {
        return NONE;
    }
    const size_t length = size_t(end - start);
    fitLength_ = double(length);
    // States at each sample boundary v: the level of the half that ends there (0 low, 1 high),
    // and where the pair stands: 0 complete (or, without pairs, always), 1 + kind after the first
    // half of a pair of that kind.
    const size_t phases = pairs ? 1 + kinds : 1;
    const size_t states = 2 * phases;
    score_.assign((length + 1) * states, NONE);
    from_.assign((length + 1) * states, -1);
    auto at = [&](size_t v, size_t level, size_t phase) {
        return v * states + level * phases + phase;
    };
    const size_t firstLevel = edges_[from].high ? 1 : 0;
    for (size_t phase = 0; phase < phases; ++phase) {
        score_[at(0, 1 - firstLevel, phase)] = 0.0; // the pair may stand anywhere at the start
    }
    // Each length's cost: the further from the kind's typical length, the more of the signal's
    // level a fit must gain to take it (a fit that squeezes the halves to their least lengths
    // can otherwise gather a little more of the hiss).
    std::array<int64_t, 2> shortest{}, longest{};
    for (unsigned k = 0; k < kinds; ++k) {
        shortest[k] = std::max<int64_t>(1, int64_t(std::ceil(kind[k].least)));
        longest[k] = int64_t(std::floor(kind[k].most));
        cost_[k].clear();
        for (int64_t d = shortest[k]; d <= longest[k]; ++d) {
            const double off = (double(d) - kind[k].typical) / spreadSamples_;
            cost_[k].push_back(LENGTH_COST * kind[k].signal * off * off);
        }
    }
    const double base = sumTo(start);
    for (size_t v = 1; v <= length; ++v) {
        const double sumV = sumTo(start + int64_t(v)) - base;
        for (size_t level = 0; level < 2; ++level) {
            const double sign = level == 1 ? 1.0 : -1.0;
            for (size_t phase = 0; phase < phases; ++phase) {
                double best = NONE;
                int32_t bestFrom = -1;
                for (unsigned k = 0; k < kinds; ++k) {
                    // A half of this kind ends here: it completes a pair begun by one of its kind,
                    // or begins one after a complete pair.
                    size_t before = 0;
                    if (pairs) {
                        if (phase == 0) {
                            before = 1 + k;
                        } else if (phase != 1 + k) {
                            continue;
                        }
                    }
                    for (int64_t d = shortest[k]; d <= longest[k] && d <= int64_t(v); ++d) {
                        const size_t u = v - size_t(d);
                        const double prior = score_[at(u, 1 - level, before)];
                        if (prior == NONE) {
                            continue;
                        }
                        const double s = prior +
                                         sign * (sumV - (sumTo(start + int64_t(u)) - base)) -
                                         cost_[k][size_t(d - shortest[k])];
                        if (s > best) {
                            best = s;
                            bestFrom = int32_t(u * phases + before);
                        }
                    }
                }
                score_[at(v, level, phase)] = best;
                from_[at(v, level, phase)] = bestFrom;
            }
        }
    }
    // The half that ends at the last edge has the level before it.
    const size_t lastLevel = edges_[to].high ? 0 : 1;
    size_t phase = 0;
    for (size_t p = 1; p < phases; ++p) {
        if (score_[at(length, lastLevel, p)] > score_[at(length, lastLevel, phase)]) {
            phase = p;
        }
    }
    const double best = score_[at(length, lastLevel, phase)];
    if (best == NONE) {
        return NONE;
    }
    size_t v = length, level = lastLevel;
    while (v > 0) {
        const int32_t back = from_[at(v, level, phase)];
        const size_t u = size_t(back) / phases;
        phase = size_t(back) % phases;
        if (u > 0) {
            fitted_.push_back(double(start + int64_t(u)) - 0.5);
        }
        v = u;
        level = 1 - level;
    }
    std::reverse(fitted_.begin(), fitted_.end());
    return best;
}

void HalfMender::replace(size_t from, size_t to) {
    // The edges between are replaced by the fitted ones, the levels alternating as before.
    const bool high = edges_[from].high;
    edges_.erase(edges_.begin() + long(from + 1), edges_.begin() + long(to));
    edges_.insert(edges_.begin() + long(from + 1), fitted_.size(), Edge{});
    for (size_t i = 0; i < fitted_.size(); ++i) {
        edges_[from + 1 + i] = Edge{fitted_[i], (i % 2 == 0) != high};
    }
}

void HalfMender::release(bool all) {
    // An edge may still be replaced while it lies within the halves read again before a misfit.
    const size_t limit = all ? edges_.size() : (cursor_ > 1 + BEFORE ? cursor_ - 1 - BEFORE : 0);
    for (; given_ < limit; ++given_) {
        ready_.push_back(edges_[given_].at);
    }
    if (all) {
        cursor_ = edges_.size();
    }
    // The edges given before those are dropped a few hundred at a time.
    if (given_ > KEEP_GIVEN + DROP_GIVEN) {
        const size_t drop = given_ - KEEP_GIVEN;
        edges_.erase(edges_.begin(), edges_.begin() + long(drop));
        given_ -= drop;
        cursor_ -= drop;
    }
    held_ = given_ < edges_.size();
    if (held_) {
        oldestHeld_ = edges_[given_].at;
    }
}

} // namespace pc
