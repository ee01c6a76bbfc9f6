// The program's executable: host options, the front end, and the run of the virtual PC.
#pragma once

namespace frontend {

// Parses the host options, wires the virtual PC, runs the program; returns the exit status.
int runProgram(int argc, char** argv);

} // namespace frontend
