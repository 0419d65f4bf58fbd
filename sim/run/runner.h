// Runs one program as robot-sim's child and answers its device calls in
// lockstep with the model of the robot and field.
#pragma once

#include "world.h"

#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Options {
    std::string world;
    std::optional<unsigned> seed;
    std::optional<double> until;
    std::string realism; // replaces the world's own level when given
    std::string out = "robot-sim-out";
    bool realtime = false;
    bool quiet = false; // no per-line output, only the result
    bool plot = true;
    bool report = true;            // report.html in the output folder
    std::string mcap;              // the MCAP log's file, when asked for
    double watchdog = 60;          // wall seconds a program may stay silent
    std::string robot_build;       // the kernel emulation to preload, for a robot build
    std::vector<std::string> argv; // the program and its arguments
};

// Returns robot-sim's exit status: 0 every expectation held, 1 one failed
// (or the run could not finish), 2 a world or command line it cannot use,
// 3 an output of the run (trace, raw output, plot, frame) it could not write.
int run(const Options &opt);

// Whether `--robot-build LIB` names a file robot-sim can preload; says why
// not on standard error.
bool robot_build_readable(const std::string &lib);

} // namespace sim
