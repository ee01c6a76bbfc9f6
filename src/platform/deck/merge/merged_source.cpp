#include "platform/deck/merge/merged_source.h"

#include "platform/deck/merge/block_choice.h"
#include "platform/deck/merge/block_render.h"
#include "platform/deck/source/transition_source.h"
#include "platform/pc/clock.h"

#include <algorithm>
#include <deque>
#include <limits>

namespace pc {
namespace {

// The blocks a reading reports: pilots of at least this many halves (those the tape log frames),
// so that a stretch another reading holds a block in is known even where it is no block here.
constexpr size_t REPORTED_PILOT_HALVES = 256;
// Every reading of one block places its sync within this of the others (a fraction of a half).
constexpr uint64_t SAME_SYNC_TICKS = 400;
// The silence before and after a block played in place of another: longer than the reader's
// time-out for an edge (BLOCK_GAP_TICKS), so that it ends whatever it was reading.
constexpr uint64_t SPLICE_GAP_TICKS = BLOCK_GAP_TICKS + BLOCK_GAP_TICKS / 2;
// How far ahead of what plays the blocks are chosen (fewer waits for the readings), in ticks.
constexpr uint64_t PLAN_AHEAD_TICKS = PIT_HZ;
// Two takes' blocks are one block where the places the offset gives lie this close: half a
// second, and a fiftieth of the way from the last block the takes held in common (for takes
// played at slightly different speeds).
constexpr uint64_t SAME_PLACE_TICKS = PIT_HZ / 2;
constexpr uint64_t SAME_PLACE_SHARE = 50;
// After a pilot a reader waits for the sync; a silence as long as its time-out is taken for
// one, and what comes within another time-out is read as data.
constexpr uint64_t LOADER_WAIT_TICKS = 3 * BLOCK_GAP_TICKS;
// The first takes' blocks looked at for the offset between them.
constexpr size_t ALIGNING_SLOTS = 4;

constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > NEVER - b ? NEVER : a + b;
}

// One block of one take, with every reading that framed it.
struct Slot {
    uint64_t sync = 0;  // the first member's sync, in the take's ticks
    uint64_t pilot = 0; // the earliest member's pilot
    std::vector<std::pair<unsigned, FoundBlock>> members; // by reading
};

struct Take {
    std::vector<std::unique_ptr<ReadingWorker>> workers;
    std::vector<std::string> names;
    std::vector<std::deque<FoundBlock>> pending; // per reading: synced blocks in no slot yet
    std::vector<uint64_t> progress;              // per reading: every block before it is in
    std::deque<Slot> slots;                      // formed, not yet placed
    int64_t offset = 0;                          // the first take's tick less this take's
    uint64_t anchor = 0;                         // where the offset was last measured (first take)

    bool ended() const {
        return std::all_of(progress.begin(), progress.end(), [](uint64_t p) { return p == NEVER; });
    }
    uint64_t least() const { return *std::min_element(progress.begin(), progress.end()); }
};

// A block played in place of what the first take's default reading has there: its edges, in the
// first take's ticks from `start`; the default reading's edges from `cut` to `resume` give way.
struct Region {
    uint64_t cut = 0;
    uint64_t start = 0;
    uint64_t resume = 0;
    std::vector<uint64_t> edges;
    bool highAfterFirst = true; // the level after its first edge, as its reading had it
    BlockOrigin origin;
};

// Played: where a region's block lies in what the input plays.
struct Played {
    uint64_t from, to;
    BlockOrigin origin;
};

class MergedSource : public TransitionSource {
  public:
    MergedSource(std::unique_ptr<TapeSource> play, std::vector<TakeReadings> takes)
        : play_(std::move(play)) {
        for (TakeReadings& readings : takes) {
            Take take;
            take.names = std::move(readings.names);
            for (auto& reader : readings.readers) {
                take.workers.push_back(
                    std::make_unique<ReadingWorker>(std::move(reader), REPORTED_PILOT_HALVES,
                                                    READER_PILOT_HALVES));
            }
            take.pending.resize(take.workers.size());
            take.progress.assign(take.workers.size(), 0);
            takes_.push_back(std::move(take));
        }
    }

    // The samples of the reading that plays between blocks (the first take's default).
    void listenToSamples(SampleListener* listener) override { play_->listenToSamples(listener); }

    bool blockOriginAt(uint64_t tapeTick, BlockOrigin& origin) const override {
        auto after = std::upper_bound(played_.begin(), played_.end(), tapeTick,
                                      [](uint64_t tick, const Played& p) { return tick < p.from; });
        if (after != played_.begin() && tapeTick <= std::prev(after)->to) {
            origin = std::prev(after)->origin;
        } else {
            origin = BlockOrigin{};
            origin.reading = takes_[0].names[0];
        }
        return true;
    }

  protected:
    bool nextTransition(uint64_t& tick, bool& level) override {
        for (;;) {
            if (inRegion_) {
                Region& r = regions_.front();
                if (regionEdge_ < r.edges.size()) {
                    tick = r.edges[regionEdge_++] - r.start + regionStart_;
                    last_ = tick;
                    level_ = !level_;
                    level = level_;
                    return true;
                }
                // Silence after it, then the default reading again, later where the block ran
                // longer than the place it took.
                played_.push_back(Played{regionStart_, last_, r.origin});
                resume_ = r.resume;
                const uint64_t resumed = saturatingAdd(last_, SPLICE_GAP_TICKS);
                shift_ = std::max(shift_, resumed > r.resume ? resumed - r.resume : 0);
                regions_.pop_front();
                inRegion_ = false;
                continue;
            }
            if (!havePlay_ && !playEnded_) {
                fetchPlay();
            }
            plan(havePlay_ ? playTick_ : NEVER);
            if (!regions_.empty() && (!havePlay_ || regions_.front().cut <= playTick_)) {
                Region& r = regions_.front();
                regionStart_ = std::max(saturatingAdd(r.start, shift_),
                                        started_ ? saturatingAdd(last_, SPLICE_GAP_TICKS) : 0);
                regionEdge_ = 0;
                inRegion_ = true;
                if (level_ == r.highAfterFirst) {
                    // The block starts on the level its reading had there (the sync's polarity
                    // is the recording's): one more change in the silence before it.
                    tick = started_ ? saturatingAdd(last_, SPLICE_GAP_TICKS) : 0;
                    regionStart_ = std::max(regionStart_, saturatingAdd(tick, SPLICE_GAP_TICKS));
                    level_ = !level_;
                    last_ = tick;
                    started_ = true;
                    level = level_;
                    return true;
                }
                started_ = true;
                continue;
            }
            if (!havePlay_) {
                return false;
            }
            havePlay_ = false;
            emitted_ = playTick_;
            if (playTick_ < resume_ || (!regions_.empty() && playTick_ >= regions_.front().cut)) {
                playLevel_ = playNextLevel_;
                continue; // gives way to a block played in its place
            }
            // The default reading's level, as it has it: after a block played in its place the
            // first change that would not change the level is left out, so that what follows
            // keeps the recording's polarity.
            const bool change = playNextLevel_ != level_;
            playLevel_ = playNextLevel_;
            tick = std::max(saturatingAdd(playTick_, shift_), last_);
            if (change) {
                level_ = !level_;
                last_ = tick;
                started_ = true;
            }
            level = level_;
            return true;
        }
    }

  private:
    // The first take's default reading's next change (or a stretch of the same level).
    void fetchPlay() {
        TapeSpan span = play_->spanAt(playAt_);
        if (!playStarted_) {
            playStarted_ = true;
            playLevel_ = span.level;
        }
        if (span.until == NEVER) {
            playEnded_ = true;
            return;
        }
        playAt_ = span.until;
        TapeSpan next = play_->spanAt(playAt_);
        playTick_ = playAt_;
        playNextLevel_ = next.level;
        havePlay_ = true;
    }

    // ------------------------------------------------------------------------------------------
    // The readings' blocks, gathered

    // Takes take t's readings' blocks up to `tick` (the take's ticks).
    void fetch(Take& take, uint64_t tick) {
        std::vector<FoundBlock> found;
        for (size_t r = 0; r < take.workers.size(); ++r) {
            if (take.progress[r] == NEVER) {
                continue;
            }
            found.clear();
            take.progress[r] = take.workers[r]->waitPast(tick, found);
            for (FoundBlock& f : found) {
                if (f.block.synced && !f.block.bytes.empty()) {
                    take.pending[r].push_back(std::move(f));
                } else if (&take == &takes_[0] && r == 0 && !f.block.synced &&
                           f.block.pilotHalves >= READER_PILOT_HALVES) {
                    waitingPilots_.push_back(WaitingPilot{f.pilotTick, f.stretchEndTick});
                }
            }
            // Those long before what is played no longer matter.
            while (!waitingPilots_.empty() &&
                   waitingPilots_.front().end + LOADER_WAIT_TICKS < std::max(floor_, emitted_)) {
                waitingPilots_.pop_front();
            }
        }
    }

    // Forms the take's slots whose every reading has been read past them.
    void formSlots(Take& take) {
        for (;;) {
            uint64_t sync = NEVER;
            for (const auto& p : take.pending) {
                if (!p.empty()) {
                    sync = std::min(sync, p.front().syncTick);
                }
            }
            if (sync == NEVER || take.least() <= sync + SAME_SYNC_TICKS) {
                return;
            }
            Slot slot;
            slot.sync = sync;
            slot.pilot = NEVER;
            for (unsigned r = 0; r < take.pending.size(); ++r) {
                auto& p = take.pending[r];
                if (!p.empty() && p.front().syncTick <= sync + SAME_SYNC_TICKS) {
                    slot.pilot = std::min(slot.pilot, p.front().pilotTick);
                    slot.members.emplace_back(r, std::move(p.front()));
                    p.pop_front();
                }
            }
            take.slots.push_back(std::move(slot));
        }
    }

    // The take's slots formed up to `tick` of its own (or to its end).
    void formUpTo(Take& take, uint64_t tick) {
        fetch(take, saturatingAdd(tick, SAME_SYNC_TICKS + 1));
        formSlots(take);
    }

    uint64_t toFirst(const Take& take, uint64_t tick) const {
        if (tick == NEVER) {
            return NEVER;
        }
        const int64_t t = int64_t(tick) + take.offset;
        return t < 0 ? 0 : uint64_t(t);
    }
    uint64_t fromFirst(const Take& take, uint64_t tick) const {
        if (tick == NEVER) {
            return NEVER;
        }
        const int64_t t = int64_t(tick) - take.offset;
        return t < 0 ? 0 : uint64_t(t);
    }

    // The bytes of a slot's first member that checks out on its own, or null.
    static const std::vector<uint8_t>* goodBytes(const Slot& slot) {
        for (const auto& [reading, found] : slot.members) {
            if (checksOut(found, HeaderNames{})) {
                return &found.block.bytes;
            }
        }
        return nullptr;
    }

    // The offset of each later take: the earliest of their first blocks they hold in common
    // with the first take, else their first blocks taken as one.
    void align() {
        aligned_ = true;
        if (takes_.size() < 2) {
            return;
        }
        auto firstSlots = [this](Take& take) {
            uint64_t tick = 0;
            while (take.slots.size() < ALIGNING_SLOTS && !take.ended()) {
                tick = std::max(tick, take.least());
                formUpTo(take, saturatingAdd(tick, PIT_HZ));
                tick = saturatingAdd(tick, PIT_HZ);
            }
        };
        Take& first = takes_[0];
        firstSlots(first);
        for (size_t t = 1; t < takes_.size(); ++t) {
            Take& take = takes_[t];
            firstSlots(take);
            bool found = false;
            for (size_t sum = 0; sum < 2 * ALIGNING_SLOTS && !found; ++sum) {
                for (size_t i = 0; i <= sum && !found; ++i) {
                    const size_t j = sum - i;
                    if (i >= first.slots.size() || j >= take.slots.size()) {
                        continue;
                    }
                    const auto* a = goodBytes(first.slots[i]);
                    const auto* b = goodBytes(take.slots[j]);
                    if (a && b && *a == *b) {
                        take.offset = int64_t(first.slots[i].sync) - int64_t(take.slots[j].sync);
                        take.anchor = first.slots[i].sync;
                        found = true;
                    }
                }
            }
            if (!found && !first.slots.empty() && !take.slots.empty()) {
                take.offset = int64_t(first.slots[0].pilot) - int64_t(take.slots[0].pilot);
                take.anchor = first.slots[0].sync;
            }
        }
    }

    uint64_t samePlace(const Take& take, uint64_t at) const {
        const uint64_t distance = at > take.anchor ? at - take.anchor : take.anchor - at;
        return SAME_PLACE_TICKS + distance / SAME_PLACE_SHARE;
    }

    // ------------------------------------------------------------------------------------------
    // The choice, place by place

    // Chooses every block whose place starts before `tick` (the first take's ticks), and those
    // it needs: afterwards no block is chosen whose region starts before it.
    void plan(uint64_t tick) {
        if (tick != NEVER && tick < plannedTo_) {
            return;
        }
        if (!aligned_) {
            align();
        }
        const uint64_t target = tick == NEVER ? NEVER : saturatingAdd(tick, PLAN_AHEAD_TICKS);
        const uint64_t horizon = saturatingAdd(target, SPLICE_GAP_TICKS);
        for (;;) {
            // Every take's slots as far as the horizon, and as far again as the places found
            // before it need.
            uint64_t place = NEVER;
            for (Take& take : takes_) {
                formUpTo(take, fromFirst(take, horizon));
            }
            size_t earliest = 0;
            for (size_t t = 0; t < takes_.size(); ++t) {
                if (!takes_[t].slots.empty()) {
                    const uint64_t at = toFirst(takes_[t], takes_[t].slots.front().sync);
                    if (at < place) {
                        place = at;
                        earliest = t;
                    }
                }
            }
            // Every block whose pilot starts before the horizon is in a slot, whatever the
            // readings' threads have read beyond it: what is chosen now never depends on how far
            // they got.
            bool waiting = false;
            for (Take& take : takes_) {
                for (const auto& p : take.pending) {
                    if (!p.empty() && toFirst(take, p.front().pilotTick) < horizon) {
                        formUpTo(take, p.front().syncTick);
                        waiting = true;
                    }
                }
            }
            if (waiting) {
                continue;
            }
            // Places are chosen in the order of their syncs, while any block formed has its pilot
            // before the horizon (one found in another's pilot may have its sync first).
            uint64_t pilot = NEVER;
            for (const Take& take : takes_) {
                for (const Slot& slot : take.slots) {
                    pilot = std::min(pilot, toFirst(take, slot.pilot));
                }
            }
            if (place == NEVER || pilot >= horizon) {
                break;
            }
            // The other takes' slots near the place must all be formed; one formed now that
            // lies before it comes first.
            bool earlier = false;
            for (Take& take : takes_) {
                formUpTo(take, fromFirst(take, saturatingAdd(place, samePlace(take, place))));
                earlier = earlier ||
                          (!take.slots.empty() && toFirst(take, take.slots.front().sync) < place);
            }
            if (!earlier) {
                decide(place, earliest);
            }
        }
        plannedTo_ = target;
    }

    // Decides the place of the earliest slot (take `first` holds it, at `place`).
    void decide(uint64_t place, size_t earliest) {
        if (place < floor_ && holds(takes_[earliest].slots.front(), lastBytes_)) {
            // Its sync lies inside the block played last and a reading has that block's bytes
            // here: it is another reading's version of it, whose sync it found a little off the
            // others' (a filter's delay, a sync moved by a click). Played too, it would be
            // loaded twice.
            takes_[earliest].slots.pop_front();
            return;
        }
        std::vector<Slot> slots(takes_.size());
        std::vector<bool> present(takes_.size(), false);
        for (size_t t = 0; t < takes_.size(); ++t) {
            Take& take = takes_[t];
            if (take.slots.empty()) {
                continue;
            }
            const uint64_t at = toFirst(take, take.slots.front().sync);
            const uint64_t near = samePlace(take, place);
            if (t == earliest || (at >= place && at - place <= near)) {
                slots[t] = std::move(take.slots.front());
                take.slots.pop_front();
                present[t] = true;
            }
        }
        std::vector<BlockReading> readings;
        for (size_t t = 0; t < takes_.size(); ++t) {
            for (const auto& [reading, found] : slots[t].members) {
                readings.push_back(BlockReading{unsigned(t), reading, &found});
            }
        }
        BlockChoice choice = chooseBlock(readings, names_);
        // The takes' offsets, kept from the blocks the first take holds in common with each.
        if (choice.kind == BlockChoice::Reading && present[0]) {
            const FoundBlock* ownFirst = nullptr;
            for (const auto& [reading, found] : slots[0].members) {
                if (found.block.bytes == choice.bytes && !ownFirst) {
                    ownFirst = &found;
                }
            }
            for (size_t t = 1; t < takes_.size() && ownFirst; ++t) {
                for (const auto& [reading, found] : slots[t].members) {
                    if (found.block.bytes == choice.bytes) {
                        takes_[t].offset = int64_t(ownFirst->syncTick) - int64_t(found.syncTick);
                        takes_[t].anchor = ownFirst->syncTick;
                        break;
                    }
                }
            }
        }
        const FoundBlock* ownDefault = nullptr;
        if (present[0]) {
            for (const auto& [reading, found] : slots[0].members) {
                if (reading == 0) {
                    ownDefault = &found;
                }
            }
        }
        // A block outweighed by one found later in its stretch is none; nor is the default
        // reading's own version then kept whole.
        const bool doubtful = choice.kind != BlockChoice::None && outweighed(choice, readings);
        if (doubtful) {
            choice = BlockChoice{};
        }
        const bool own = choice.kind == BlockChoice::Reading && readings[choice.chosen].take == 0 &&
                         readings[choice.chosen].reading == 0;
        if (choice.kind == BlockChoice::None || (own && safeAsItIs(*ownDefault))) {
            // The default reading plays what it has.
            if (ownDefault && !doubtful) {
                names_ = headerNames(ownDefault->block.bytes);
                if (ownDefault->block.checks()) {
                    floor_ = std::max(floor_, ownDefault->endTick + 1);
                    lastBytes_ = ownDefault->block.bytes;
                }
            } else {
                names_ = HeaderNames{};
            }
            return;
        }
        names_ = headerNames(choice.bytes);
        const BlockReading& chosen = readings[choice.chosen];
        const Take& take = takes_[chosen.take];
        const FoundBlock& timing = *chosen.found;
        Region region;
        region.origin.take = chosen.take + 1;
        region.origin.reading = take.names[chosen.reading];
        region.origin.settledFrom =
            choice.kind == BlockChoice::Settled ? unsigned(choice.voters) : 0;
        region.start = toFirst(take, timing.pilotTick);
        region.highAfterFirst = timing.pilotEdge % 2 == 0;
        // The default reading gives way from before its own version of the block, and before a
        // pilot of its that ends just before (the reader would wait there for a sync and take
        // the block for data).
        uint64_t cut = region.start;
        if (ownDefault) {
            cut = std::min(cut, ownDefault->pilotTick);
        }
        for (const WaitingPilot& w : waitingPilots_) {
            if (w.pilot < cut && w.end + LOADER_WAIT_TICKS >= cut) {
                cut = w.pilot;
            }
        }
        cut = cut > SPLICE_GAP_TICKS ? cut - SPLICE_GAP_TICKS : 0;
        cut = std::max({cut, floor_, emitted_ + 1});
        if (!regions_.empty()) {
            cut = std::max(cut, regions_.back().resume);
        }
        region.cut = cut;
        region.start = std::max(region.start, saturatingAdd(cut, SPLICE_GAP_TICKS));
        const uint64_t last = renderBlock(timing, choice.bytes, region.start, region.edges);
        // It takes the place the first take's own version took, where another take gives it:
        // a slower take's block moves what follows later.
        uint64_t end = last;
        if (chosen.take != 0 && ownDefault) {
            end = std::max(ownDefault->endTick, region.start);
        }
        region.resume = saturatingAdd(end, SPLICE_GAP_TICKS);
        floor_ = std::max(floor_, region.resume);
        lastBytes_ = choice.bytes;
        regions_.push_back(std::move(region));
    }

    // Whether a reading in the slot framed these bytes.
    static bool holds(const Slot& slot, const std::vector<uint8_t>& bytes) {
        return std::any_of(slot.members.begin(), slot.members.end(),
                           [&bytes](const auto& member) {
                               return !bytes.empty() && member.second.block.bytes == bytes;
                           });
    }

    // Whether the default reading's own block plays as it is: the reader reads it as framed
    // (it is clean) and is not left waiting for a sync just before it by a pilot of its own.
    bool safeAsItIs(const FoundBlock& block) const {
        if (!block.clean) {
            return false;
        }
        for (const WaitingPilot& w : waitingPilots_) {
            if (w.pilot < block.pilotTick && w.end + LOADER_WAIT_TICKS >= block.pilotTick) {
                return false;
            }
        }
        return true;
    }

    // Whether a block found later overlaps the chosen one and more readings agree with it (or as
    // many, and more framed a block there): two blocks cannot lie in one stretch of tape, and
    // one whose check byte holds by chance (a sync found in a pilot by a click) seldom has the
    // others' agreement.
    bool outweighed(const BlockChoice& choice, const std::vector<BlockReading>& readings) {
        const BlockReading& chosen = readings[choice.chosen];
        const Take& chosenTake = takes_[chosen.take];
        const uint64_t from = toFirst(chosenTake, chosen.found->syncTick);
        const uint64_t to = toFirst(chosenTake, chosen.found->endTick);
        const size_t agreeing = choice.kind == BlockChoice::Reading ? choice.agreeing : 0;
        for (Take& take : takes_) {
            formUpTo(take, fromFirst(take, to));
            for (const Slot& later : take.slots) {
                const uint64_t at = toFirst(take, later.sync);
                if (at > to) {
                    break;
                }
                if (at <= from + SAME_SYNC_TICKS) {
                    continue;
                }
                std::vector<BlockReading> theirs;
                for (const auto& [reading, found] : later.members) {
                    theirs.push_back(BlockReading{0, reading, &found});
                }
                const BlockChoice other = chooseBlock(theirs, HeaderNames{});
                if (other.kind == BlockChoice::Reading &&
                    (other.agreeing > agreeing ||
                     (other.agreeing == agreeing && later.members.size() > readings.size()))) {
                    return true;
                }
            }
        }
        return false;
    }

    std::unique_ptr<TapeSource> play_;
    std::deque<Take> takes_; // (a deque: a take moves only as a whole)
    bool aligned_ = false;
    uint64_t plannedTo_ = 0;
    // The default reading's pilots with no sync after them: a reader counts such a pilot and
    // then waits for a sync, which a silence soon after it gives (its time-out), so that what
    // follows within LOADER_WAIT_TICKS is read as data.
    struct WaitingPilot {
        uint64_t pilot, end;
    };
    std::deque<WaitingPilot> waitingPilots_;
    HeaderNames names_;    // what the block played last names for the next
    uint64_t floor_ = 0;   // no region cuts before here: what is played before must stay whole
    std::vector<uint8_t> lastBytes_; // the block that ends at floor_
    uint64_t emitted_ = 0; // the default reading's last change looked at (first take's ticks)
    std::deque<Region> regions_;
    std::vector<Played> played_;
    // Playing.
    uint64_t playAt_ = 0;
    bool havePlay_ = false, playEnded_ = false, playStarted_ = false;
    uint64_t playTick_ = 0;
    bool playNextLevel_ = false, playLevel_ = false;
    bool inRegion_ = false;
    size_t regionEdge_ = 0;
    uint64_t regionStart_ = 0;
    uint64_t resume_ = 0;
    uint64_t shift_ = 0;
    uint64_t last_ = 0;
    bool started_ = false;
    bool level_ = false;
};

} // namespace

std::unique_ptr<TapeSource> makeMergedSource(std::unique_ptr<TapeSource> play,
                                             std::vector<TakeReadings> takes) {
    return std::make_unique<MergedSource>(std::move(play), std::move(takes));
}

} // namespace pc
