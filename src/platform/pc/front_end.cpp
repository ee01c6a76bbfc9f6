/*
 * Keeps the attached front end without owning it and forwards pump calls when one is set.
 */
#include "platform/pc/front_end.h"

namespace pc {
namespace {

FrontEnd* attached = nullptr;

} // namespace

void setFrontEnd(FrontEnd* frontEnd) {
    attached = frontEnd;
}

FrontEnd* frontEnd() {
    return attached;
}

void pump() {
    if (attached) {
        attached->pump();
    }
}

} // namespace pc
