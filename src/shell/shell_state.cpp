#include "shell/reset.h"

void resetShellState() {}
