// The port bus: the one seam between the program's hardware code and the emulated devices.
// Handlers are keyed by port number; an unhandled read gives 0xFF. Every access takes one tick.
#pragma once

#include "platform/pc/clock.h"
#include "platform/pc/input_latch.h"
#include "platform/pc/pit_bus.h"

#include <cstdint>

namespace pc {

using PortRead = uint8_t (*)(void* context, uint16_t port);
using PortWrite = void (*)(void* context, uint16_t port, uint8_t value);

struct PortHandler {
    PortRead read = nullptr;
    PortWrite write = nullptr;
    void* context = nullptr;
};

// Attach (or, with an empty handler, detach) a device at a port.
void attachPort(uint16_t port, const PortHandler& handler);
void detachAllPorts();

// Number of accesses to ports 0 and 1 since reset (they belong to the DMA controller; the tape
// code must never touch them).
uint64_t dmaPortAccesses();

// A read and a write on the bus (the bus itself, inline: the tape code polls it some hundred
// million times for a few minutes of tape).
namespace bus {
extern PortHandler handlers[0x10000];
extern uint64_t dmaAccesses;
// Writes other than the timer's latch command, since reset (the fast-forward of a repeating
// loop, pc/polling.h, knows by it that nothing was written).
extern uint64_t writes;
} // namespace bus

inline uint8_t inPort(uint16_t port) {
    if (port < 2) {
        ++bus::dmaAccesses;
    }
    const PortHandler& h = bus::handlers[port];
    uint8_t value;
    if (h.read == pit_bus::readCounterPort) [[likely]] {
        value = pit_bus::readCounter();
    } else if (h.read == input_latch::readPort) [[likely]] {
        value = input_latch::read();
    } else {
        value = h.read ? h.read(h.context, port) : 0xFF;
    }
    tick();
    return value;
}

inline void outPort(uint16_t port, uint8_t value) {
    if (port < 2) {
        ++bus::dmaAccesses;
    }
    const PortHandler& h = bus::handlers[port];
    if (h.write == pit_bus::writeControlPort && value == pit_bus::LATCH_COMMAND) [[likely]] {
        pit_bus::latch();
    } else {
        ++bus::writes;
        if (h.write) {
            h.write(h.context, port, value);
        }
    }
    tick();
}

} // namespace pc
