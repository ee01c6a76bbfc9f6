// Writes the lab's test tape: a BASIC loader, a screen and a 40,000-byte code block, each with its
// header, with the ROM's timing, as a TAP file of the blocks and as a clean 44.1 kHz recording at
// a quarter of full scale. tools/lab_conditions.sh degrades the recording and reads it back.
//
//   make_lab_tape OUT.tap OUT.wav
#include "support/tape_signals.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> header(uint8_t type, const std::string& name, uint16_t length, uint16_t p1,
                            uint16_t p2) {
    std::vector<uint8_t> payload{type};
    for (size_t i = 0; i < 10; ++i) {
        payload.push_back(uint8_t(i < name.size() ? name[i] : ' '));
    }
    for (uint16_t word : {length, p1, p2}) {
        payload.push_back(uint8_t(word & 0xFF));
        payload.push_back(uint8_t(word >> 8));
    }
    return test::spectrumBlock(0x00, payload);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_lab_tape OUT.tap OUT.wav\n");
        return 2;
    }
    std::mt19937 random(1982);
    std::vector<uint8_t> basic;
    const std::vector<uint8_t> line = {0x00, 0x0A, 0x0E, 0x00, 0xEF, 0x22, 0x22,
                                       0xAF, 0x3A, 0xEF, 0x22, 0x22, 0xAF, 0x0D};
    for (int i = 0; i < 12; ++i) {
        basic.insert(basic.end(), line.begin(), line.end());
    }
    std::vector<uint8_t> screen(6912), code(40000);
    for (size_t i = 0; i < screen.size(); ++i) {
        screen[i] = i < 6144 ? uint8_t(random() & (i % 7 == 0 ? 0x00 : 0xFF)) : uint8_t(0x38);
    }
    for (auto& byte : code) {
        byte = uint8_t(random());
    }
    std::vector<std::vector<uint8_t>> blocks = {
        header(0, "loader", uint16_t(basic.size()), 10, uint16_t(basic.size())),
        test::spectrumBlock(0xFF, basic),
        header(3, "screen", 6912, 16384, 32768),
        test::spectrumBlock(0xFF, screen),
        header(3, "code", 40000, 24000, 32768),
        test::spectrumBlock(0xFF, code),
    };
    std::vector<uint8_t> tap;
    for (const auto& block : blocks) {
        tap.push_back(uint8_t(block.size() & 0xFF));
        tap.push_back(uint8_t(block.size() >> 8));
        tap.insert(tap.end(), block.begin(), block.end());
    }
    test::writeFile(argv[1], tap);
    test::Degradation how;
    how.amplitude = 0.25;
    test::renderImageToAudio(argv[2], test::makeTapeImage(blocks, test::ImageFormat::TZX), how);
    return 0;
}
