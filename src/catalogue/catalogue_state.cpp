// The catalogue's state: the arena positions, the statistics and the description texts.
#include "catalogue/arena.h"
#include "catalogue/describe.h"

#include <cstring>

// With all positions 0, currentRecord equals endMarker, which every walk takes as an empty
// catalogue.
uint16_t arenaStart = 0;
uint16_t arenaLimit = 0;
uint16_t endMarker = 0;
uint16_t currentRecord = 0;

uint16_t recordCount = 0;
uint16_t markedCount = 0;
uint16_t markedParagraphs = 0;

char typeText[10] = {};
// describeBlock fills indexes 0 to 9 and puts the terminating zero at 10.
char nameText[12] = {};
char sizeText[10] = {};
char startText[10] = {};
char endText[10] = {};

void resetCatalogueState() {
    // Only the positions are cleared; the arena's memory is neither released nor written here.
    arenaStart = 0;
    arenaLimit = 0;
    endMarker = 0;
    currentRecord = 0;
    recordCount = 0;
    markedCount = 0;
    markedParagraphs = 0;
    // Zero bytes leave empty strings, so no earlier block's facts remain to be printed.
    std::memset(typeText, 0, sizeof typeText);
    std::memset(nameText, 0, sizeof nameText);
    std::memset(sizeText, 0, sizeof sizeText);
    std::memset(startText, 0, sizeof startText);
    std::memset(endText, 0, sizeof endText);
}
