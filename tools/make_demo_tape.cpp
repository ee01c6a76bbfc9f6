// Writes the demo tape that comes with korvin: a small ZX Spectrum BASIC program and the machine
// code it loads, as standard-speed TZX blocks (made with libspectrum).
//
//   make_demo_tape OUTPUT.tzx
//
// The blocks, in order:
//   1. program header: type 0, name "HELLO", autostart line 10, program length 48
//   2. the program (48 bytes of tokenised BASIC):
//        10 PRINT "Hello from korvin"
//        20 LOAD "" CODE : RANDOMIZE USR 32768
//   3. bytes header: type 3, name "REDBORDER", start 32768, length 5
//   4. the code: LD A,2 / OUT (254),A / RET (turns the border red)
// Every block carries its flag byte and an XOR check byte, as the Spectrum's ROM writes them.
// examples/demo.tzx is this program's output; the build checks that the two still agree.
#include <libspectrum.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t TOKEN_PRINT = 0xF5;
constexpr uint8_t TOKEN_LOAD = 0xEF;
constexpr uint8_t TOKEN_CODE = 0xAF;
constexpr uint8_t TOKEN_RANDOMIZE = 0xF9;
constexpr uint8_t TOKEN_USR = 0xC0;
constexpr uint8_t NUMBER_MARK = 0x0E;
constexpr uint8_t LINE_END = 0x0D;
constexpr uint16_t CODE_START = 32768;

void appendText(Bytes& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text));
}

// A number literal: its digits, then the hidden five-byte form (small integer form).
void appendNumber(Bytes& out, uint16_t value) {
    appendText(out, std::to_string(value).c_str());
    out.insert(out.end(), {NUMBER_MARK, 0x00, 0x00, uint8_t(value), uint8_t(value >> 8), 0x00});
}

// A BASIC line: number (big-endian), length of the rest (little-endian), body, ENTER.
void appendLine(Bytes& program, uint16_t number, const Bytes& body) {
    uint16_t length = uint16_t(body.size() + 1);
    program.insert(program.end(),
                   {uint8_t(number >> 8), uint8_t(number), uint8_t(length), uint8_t(length >> 8)});
    program.insert(program.end(), body.begin(), body.end());
    program.push_back(LINE_END);
}

Bytes basicProgram() {
    Bytes program;
    Bytes line10{TOKEN_PRINT};
    appendText(line10, "\"Hello from korvin\"");
    appendLine(program, 10, line10);
    Bytes line20{TOKEN_LOAD};
    appendText(line20, "\"\"");
    line20.insert(line20.end(), {TOKEN_CODE, ':', TOKEN_RANDOMIZE, TOKEN_USR});
    appendNumber(line20, CODE_START);
    appendLine(program, 20, line20);
    return program;
}

// A block as it goes over the tape: flag byte, payload, check byte (XOR of all before it).
Bytes tapeBlock(uint8_t flag, const Bytes& payload) {
    Bytes block{flag};
    block.insert(block.end(), payload.begin(), payload.end());
    uint8_t check = 0;
    for (uint8_t b : block) {
        check ^= b;
    }
    block.push_back(check);
    return block;
}

// The 17-byte header: type, name padded with blanks to 10, length, two parameters.
Bytes header(uint8_t type, const char* name, uint16_t length, uint16_t param1, uint16_t param2) {
    Bytes h{type};
    std::string padded(name);
    padded.resize(10, ' ');
    appendText(h, padded.c_str());
    for (uint16_t word : {length, param1, param2}) {
        h.push_back(uint8_t(word));
        h.push_back(uint8_t(word >> 8));
    }
    return h;
}

bool appendRomBlock(libspectrum_tape* tape, const Bytes& block, libspectrum_dword pauseMs) {
    libspectrum_tape_block* romBlock = libspectrum_tape_block_alloc(LIBSPECTRUM_TAPE_BLOCK_ROM);
    libspectrum_byte* data = libspectrum_new(libspectrum_byte, block.size());
    std::memcpy(data, block.data(), block.size());
    libspectrum_tape_block_set_data_length(romBlock, block.size());
    libspectrum_tape_block_set_data(romBlock, data);
    libspectrum_tape_block_set_pause(romBlock, pauseMs);
    libspectrum_tape_append_block(tape, romBlock);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.tzx\n", argv[0]);
        return 2;
    }
    if (libspectrum_init() != LIBSPECTRUM_ERROR_NONE) {
        std::fprintf(stderr, "make_demo_tape: libspectrum did not start\n");
        return 1;
    }

    Bytes program = basicProgram();
    uint16_t programLength = uint16_t(program.size());
    const Bytes code{0x3E, 0x02, 0xD3, 0xFE, 0xC9}; // LD A,2 / OUT (254),A / RET

    libspectrum_tape* tape = libspectrum_tape_alloc();
    appendRomBlock(tape, tapeBlock(0x00, header(0, "HELLO", programLength, 10, programLength)),
                   1000);
    appendRomBlock(tape, tapeBlock(0xFF, program), 2000);
    appendRomBlock(
        tape, tapeBlock(0x00, header(3, "REDBORDER", uint16_t(code.size()), CODE_START, 32768)),
        1000);
    appendRomBlock(tape, tapeBlock(0xFF, code), 2000);

    libspectrum_byte* buffer = nullptr;
    size_t length = 0;
    libspectrum_error error =
        libspectrum_tape_write(&buffer, &length, tape, LIBSPECTRUM_ID_TAPE_TZX);
    libspectrum_tape_free(tape);
    if (error != LIBSPECTRUM_ERROR_NONE) {
        std::fprintf(stderr, "make_demo_tape: could not build the tape image\n");
        return 1;
    }

    FILE* out = std::fopen(argv[1], "wb");
    bool ok = out != nullptr && std::fwrite(buffer, 1, length, out) == length;
    if (out != nullptr && std::fclose(out) != 0) {
        ok = false;
    }
    libspectrum_free(buffer);
    if (!ok) {
        std::fprintf(stderr, "make_demo_tape: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
