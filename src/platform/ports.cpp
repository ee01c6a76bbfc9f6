/*
 * Sends each port access to its handler through a table with a slot for every 16-bit port number,
 * so no index needs a range check.
 */
#include "platform/ports.h"

#include "platform/clock.h"

#include <array>

namespace pc {
namespace {

std::array<PortHandler, 0x10000> handlers{};
uint64_t dmaAccesses = 0;

} // namespace

void attachPort(uint16_t port, const PortHandler& handler) { handlers[port] = handler; }

void detachAllPorts() {
    handlers.fill(PortHandler{});
    dmaAccesses = 0;
}

uint8_t inPort(uint16_t port) {
    // Counted whether or not a handler is attached.
    if (port < 2) {
        ++dmaAccesses;
    }
    const PortHandler& h = handlers[port];
    uint8_t value = h.read ? h.read(h.context, port) : 0xFF;
    // Comes after the handler, which therefore runs before this access's tick.
    tick();
    return value;
}

void outPort(uint16_t port, uint8_t value) {
    if (port < 2) {
        ++dmaAccesses;
    }
    const PortHandler& h = handlers[port];
    if (h.write) {
        h.write(h.context, port, value);
    }
    tick();
}

uint64_t dmaPortAccesses() { return dmaAccesses; }

} // namespace pc
