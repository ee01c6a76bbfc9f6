// Every part's state can be put back to its start, so that each test begins clean.
#pragma once

void resetCatalogueState();
void resetUiState();
void resetTapeState();
void resetDiskState();
void resetPrinterState();
void resetShellState();

inline void resetAllParts() {
    resetCatalogueState();
    resetUiState();
    resetTapeState();
    resetDiskState();
    resetPrinterState();
    resetShellState();
}
