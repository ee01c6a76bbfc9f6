#include "platform/pc/ports.h"

namespace pc {
namespace bus {

PortHandler handlers[0x10000] = {};
uint64_t dmaAccesses = 0;
uint64_t writes = 0;

} // namespace bus

void attachPort(uint16_t port, const PortHandler& handler) {
    bus::handlers[port] = handler;
}

void detachAllPorts() {
    for (PortHandler& h : bus::handlers) {
        h = PortHandler{};
    }
    bus::dmaAccesses = 0;
}

uint64_t dmaPortAccesses() {
    return bus::dmaAccesses;
}

} // namespace pc
