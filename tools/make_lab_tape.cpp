// Writes the lab's test tape: a BASIC loader, a screen and a 40,000-byte code block, each with its
// header, with the ROM's timing, as a TAP file of the blocks and as a clean recording at a quarter
// of full scale (44.1 kHz unless --rate says otherwise); --image also writes the tape as a TZX
// image, each block followed by the same second of silence as in the recording, for other
// renderers. tools/lab_conditions.py degrades the recordings and reads them back.
//
//   make_lab_tape [--rate HZ] [--image OUT.tzx] OUT.tap OUT.wav
#include "support/tape_signals.h"

#include <cstdio>
#include <cstdlib>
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
    uint32_t rateHz = 44100;
    std::string imagePath;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--rate" && i + 1 < argc) {
            char* end = nullptr;
            unsigned long value = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || value < 4000 || value > 384000) {
                std::fprintf(stderr, "make_lab_tape: --rate wants a sample rate from 4000 to "
                                     "384000 Hz\n");
                return 2;
            }
            rateHz = uint32_t(value);
        } else if (arg == "--image" && i + 1 < argc) {
            imagePath = argv[++i];
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "usage: make_lab_tape [--rate HZ] [--image OUT.tzx] OUT.tap OUT.wav\n");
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
    test::writeFile(paths[0], tap);
    std::vector<uint8_t> image = test::makeTapeImage(blocks, test::ImageFormat::TZX);
    if (!imagePath.empty()) {
        test::writeFile(imagePath, image);
    }
    test::Degradation how;
    how.amplitude = 0.25;
    how.rate = rateHz;
    test::renderImageToAudio(paths[1], image, how);
    return 0;
}
