/*
 * Holds the printer's line buffer and zeroes it on reset.
 */
#include "printer/directory.h"

#include <cstring>

char directoryLine[512] = {};

void resetPrinterState() {
    std::memset(directoryLine, 0, sizeof directoryLine);
}
