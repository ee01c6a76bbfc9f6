/*
 * Keeps one copy of the device and forwards to it; an unset callback does nothing or answers
 * false.
 */
#include "platform/pc/live_output.h"

namespace pc::live_output {
namespace {

Device attached;

} // namespace

void attach(const Device& device) {
    attached = device;
}

void advance() {
    if (attached.advance) {
        attached.advance();
    }
}

bool starved() {
    return attached.starved && attached.starved();
}

} // namespace pc::live_output
