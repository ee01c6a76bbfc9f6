#include "platform/deck/signal/comparator.h"

#include "platform/deck/signal/level/level_comparator.h"
#include "platform/deck/signal/slope/slope_comparator.h"

namespace pc {
namespace {

ComparatorKind chosen = ComparatorKind::Level;
bool everyWay = true;

// The band reading: the level comparator behind a band-pass. Its high-pass sits below the
// pilot's 807 Hz by more than an octave, under which pink hiss and rumble hold most of their
// energy; its low-pass above a 0-bit's 2 kHz by an octave, over which the rest of the hiss lies
// (the level comparator's edge equaliser gives the rounded edges their slope back).
constexpr double BAND_HIGH_PASS_HZ = 300.0;
constexpr double BAND_LOW_PASS_HZ = 4000.0;

constexpr ComparatorKind ALL[] = {ComparatorKind::Level, ComparatorKind::Slope,
                                  ComparatorKind::Band};

} // namespace

const std::vector<ComparatorKind>& everyReading() {
    static const std::vector<ComparatorKind> READINGS(std::begin(ALL), std::end(ALL));
    return READINGS;
}

const char* comparatorName(ComparatorKind kind) {
    switch (kind) {
    case ComparatorKind::Level:
        return "level";
    case ComparatorKind::Slope:
        return "slope";
    case ComparatorKind::Band:
        return "band";
    }
    return "level";
}

bool comparatorNamed(const std::string& name, ComparatorKind& kind) {
    for (ComparatorKind k : ALL) {
        if (name == comparatorName(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

void chooseComparator(ComparatorKind kind) {
    chosen = kind;
    everyWay = false;
}

void chooseEveryReading() {
    chosen = ComparatorKind::Level;
    everyWay = true;
}

bool everyReadingChosen() {
    return everyWay;
}

ComparatorKind chosenComparator() {
    return chosen;
}

std::unique_ptr<EdgeComparator> makeComparator(ComparatorKind kind, uint32_t sampleRate) {
    switch (kind) {
    case ComparatorKind::Slope:
        return std::make_unique<SlopeComparator>(sampleRate);
    case ComparatorKind::Band: {
        LevelComparator::Setting band;
        band.highPassHz = BAND_HIGH_PASS_HZ;
        band.lowPass.cutoffHz = BAND_LOW_PASS_HZ;
        return std::make_unique<LevelComparator>(sampleRate, band);
    }
    case ComparatorKind::Level:
        break;
    }
    return std::make_unique<LevelComparator>(sampleRate);
}

std::unique_ptr<EdgeComparator> makeComparator(uint32_t sampleRate) {
    return makeComparator(chosen, sampleRate);
}

} // namespace pc
