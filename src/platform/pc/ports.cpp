#include "platform/pc/ports.h"

#include <vector>

namespace pc {
namespace bus {

PortHandler handlers[0x10000] = {};
uint64_t dmaAccesses = 0;
uint64_t writes = 0;

} // namespace bus

namespace {

// The ports a handler was attached at since the last detachAllPorts: a few dozen of the 65,536.
std::vector<uint16_t> attached;

} // namespace

void attachPort(uint16_t port, const PortHandler& handler) {
    bus::handlers[port] = handler;
    attached.push_back(port);
}

void detachAllPorts() {
    for (uint16_t port : attached) {
        bus::handlers[port] = PortHandler{};
    }
    attached.clear();
    bus::dmaAccesses = 0;
}

uint64_t dmaPortAccesses() {
    return bus::dmaAccesses;
}

} // namespace pc
