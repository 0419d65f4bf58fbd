// What one run of robot-sim is asked for on its command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Options {
    std::string world;
    std::optional<unsigned> seed;
    std::optional<double> until;
    std::string realism;               // replaces the world's own level when given
    std::vector<std::string> settings; // NAME=VALUE, over the world's own timings
    std::string out = "robot-sim-out";
    bool realtime = false;
    bool windows = false; // the stage windows shown live on the display
    bool quiet = false;   // no per-line output, only the result
    bool plot = true;
    bool report = true;            // report.html in the output folder
    std::string mcap;              // the MCAP log's file, when asked for
    double watchdog = 60;          // wall seconds a program may stay silent
    std::string robot_build;       // the kernel emulation to preload, for a robot build
    std::vector<std::string> argv; // the program and its arguments
};

} // namespace sim
