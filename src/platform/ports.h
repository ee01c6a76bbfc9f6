// The port bus: the one seam between the program's hardware code and the emulated devices.
// Handlers are keyed by port number; an unhandled read gives 0xFF. Every access takes one tick.
#pragma once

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

uint8_t inPort(uint16_t port);
void outPort(uint16_t port, uint8_t value);

// Number of accesses to ports 0 and 1 since reset (they belong to the DMA controller; the tape
// code must never touch them).
uint64_t dmaPortAccesses();

} // namespace pc
