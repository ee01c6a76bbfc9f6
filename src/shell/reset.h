// Every part's state can be put back to its start, so that each test begins clean. Each part
// declares its own reset in its own header; this is the one place that gathers them.
#pragma once

#include "catalogue/arena.h"
#include "disk/block_file.h"
#include "printer/directory.h"
#include "shell/startup.h"
#include "tape/timing.h"
#include "ui/panels.h"

inline void resetAllParts() {
    resetCatalogueState();
    resetUiState();
    resetTapeState();
    resetDiskState();
    resetPrinterState();
    resetShellState();
}
