#include "shell/reset.h"

void resetUiState() {}
