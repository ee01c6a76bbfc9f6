// Deleting the marked records: after the user confirms, each marked record is shown and removed,
// and everything behind it moves down at once, so that the arena never holds a hole.
#include "catalogue/delete.h"

#include "catalogue/arena.h"
#include "catalogue/describe.h"
#include "platform/pc/memory.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/panels.h"

#include <cstring>

namespace {

constexpr uint8_t KEY_ESC = 27;

// 1 for yes, 0 for no; other keys are ignored.
int confirmed() {
    for (;;) {
        readKey();
        if (lastKey == 'Y' || lastKey == 'y') {
            return 1;
        }
        if (lastKey == 'N' || lastKey == 'n' || lastKey == KEY_ESC) {
            return 0;
        }
    }
}

// Removes the record of this many paragraphs at currentRecord: each paragraph behind it, up to
// the end marker, is copied down in ascending order. The source always lies above the target, so
// no paragraph is overwritten before it has been copied.
void removeRecord(uint16_t paragraphs) {
    for (uint32_t s = uint32_t(currentRecord) + paragraphs; s < endMarker; ++s) {
        std::memcpy(pc::paragraphBytes(uint16_t(s - paragraphs)), pc::paragraphBytes(uint16_t(s)),
                    16);
    }
    endMarker = uint16_t(endMarker - paragraphs);
    setRecordMark(endMarker, MARKED);
    setRecordParagraphs(endMarker, 0);
}

} // namespace

int deleteMarked() {
    currentRecord = arenaStart;
    if (findNextWithMark(MARKED) == 0) {
        return 0;
    }
    showOperationPanel(OP_DELETE, 1);
    int yes = confirmed();
    closeWorkPanel();
    if (!yes) {
        return 0;
    }
    showOperationPanel(OP_DELETE, 0);
    // findNextWithMark hands out only records that end at or before endMarker, so each removal
    // stays inside the catalogue. currentRecord stays put: the record that followed the removed
    // one now starts there and is looked at next.
    for (uint16_t paragraphs = findNextWithMark(MARKED); paragraphs != 0;
         paragraphs = findNextWithMark(MARKED)) {
        describeBlock();
        printBlockInfo();
        removeRecord(paragraphs);
    }
    closeWorkPanel();
    return 1;
}
