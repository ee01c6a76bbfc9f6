#include "tape/timing.h"

// The tape interface's state as before the start-up: no port captured, normal speed.
void resetTapeState() {
    lptDataPort = 0;
    lptStatusPort = 0;
    inputLevel = 0;
    halfPeriod = 0;
    turboMode = 0x00;
}
