#include "shell/reset.h"

void resetDiskState() {}
