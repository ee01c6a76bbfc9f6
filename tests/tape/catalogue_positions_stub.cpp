// Until the catalogue's own definitions are in the build.
#include "catalogue/arena.h"

uint16_t arenaStart = 0;
uint16_t arenaLimit = 0;
uint16_t endMarker = 0;
uint16_t currentRecord = 0;
