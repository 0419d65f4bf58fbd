// Runs one program as robot-sim's child and answers its device calls in
// lockstep with the model of the robot and field.
#pragma once

#include "options.h"

#include <string>

namespace sim {

// Returns robot-sim's exit status: 0 every expectation held, 1 one failed
// (or the run could not finish), 2 a world or command line it cannot use,
// 3 an output of the run (trace, raw output, plot, frame) it could not write.
int run(const Options &opt);
// Ends the program of the run in progress and everything it started, after
// a failure that leaves the run no way to finish (memory exhausted).
void run_abandon();

// Whether `--robot-build LIB` names a file robot-sim can preload; says why
// not on standard error.
bool robot_build_readable(const std::string &lib);

} // namespace sim
