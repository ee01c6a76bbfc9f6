#include "shell/reset.h"

void resetTapeState() {}
