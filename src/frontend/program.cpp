#include "frontend/program.h"

#include <cstdio>

namespace frontend {

int runProgram(int, char**) {
    std::puts("korvin: the program's shell is not built yet; run `make test` for what exists.");
    return 0;
}

} // namespace frontend
