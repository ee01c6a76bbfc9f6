#include "shell/reset.h"

void resetPrinterState() {}
