/*
 * Keeps the attribute controller's state behind two ports: writes to 0x3C0 are taken in turn as
 * index and data, and a read of 0x3DA makes the next write an index.
 */
#include "platform/pc/vga.h"

#include "platform/pc/ports.h"

namespace pc {
namespace {

struct AttributeController {
    bool expectData = false; // the index/data flip-flop
    uint8_t index = 0;
    uint8_t registers[0x15] = {};
    uint64_t borderChanges = 0;
};

AttributeController controller;

uint8_t readInputStatus(void*, uint16_t) {
    controller.expectData = false;
    return 0x00;
}

void writeAttribute(void*, uint16_t, uint8_t value) {
    if (!controller.expectData) {
        // 0x31 selects register 0x11; indexes 0x15 to 0x1F pass the mask, but their data is
        // dropped below.
        controller.index = value & 0x1F;
        controller.expectData = true;
        return;
    }
    controller.expectData = false;
    if (controller.index < sizeof controller.registers) {
        // Writing the same value again is not counted as a change.
        if (controller.index == 0x11 && controller.registers[0x11] != value) {
            ++controller.borderChanges;
        }
        controller.registers[controller.index] = value;
    }
}

} // namespace

uint8_t borderColour() {
    return controller.registers[0x11];
}
uint64_t borderChanges() {
    return controller.borderChanges;
}

// Call after detachAllPorts, which would remove both handlers.
void resetVga() {
    controller = AttributeController{};
    attachPort(0x3DA, PortHandler{readInputStatus, nullptr, nullptr});
    attachPort(0x3C0, PortHandler{nullptr, writeAttribute, nullptr});
}

} // namespace pc
