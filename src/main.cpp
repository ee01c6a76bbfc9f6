// korvin: copies ZX Spectrum cassette files between a tape recorder and the computer.
#include "frontend/program.h"

int main(int argc, char** argv) {
    return frontend::runProgram(argc, argv);
}
