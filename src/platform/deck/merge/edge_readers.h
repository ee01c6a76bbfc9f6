// What the readings of a take read: a recording through one comparator, or a source's own level
// changes (a tape image's exact pulses).
#pragma once

#include "platform/deck/merge/reading_worker.h"
#include "platform/deck/source/audio_source.h"

#include <memory>

namespace pc {

std::unique_ptr<EdgeReader> readRecording(std::shared_ptr<const AudioFile> file,
                                          ComparatorKind kind);
std::unique_ptr<EdgeReader> readSource(std::unique_ptr<TapeSource> source);

} // namespace pc
