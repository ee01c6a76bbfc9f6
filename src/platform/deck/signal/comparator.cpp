#include "platform/deck/signal/comparator.h"

#include "platform/deck/signal/level/level_comparator.h"
#include "platform/deck/signal/slope/slope_comparator.h"

namespace pc {
namespace {

ComparatorKind chosen = ComparatorKind::Level;

} // namespace

void chooseComparator(ComparatorKind kind) {
    chosen = kind;
}

ComparatorKind chosenComparator() {
    return chosen;
}

std::unique_ptr<EdgeComparator> makeComparator(ComparatorKind kind, uint32_t sampleRate) {
    if (kind == ComparatorKind::Slope) {
        return std::make_unique<SlopeComparator>(sampleRate);
    }
    return std::make_unique<LevelComparator>(sampleRate);
}

std::unique_ptr<EdgeComparator> makeComparator(uint32_t sampleRate) {
    return makeComparator(chosen, sampleRate);
}

} // namespace pc
