#include "shell/reset.h"

void resetCatalogueState() {}
