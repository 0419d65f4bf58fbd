// robot-sim sweep: one world over a range of seeds, each seed an
// independent run of robot-sim, in parallel, with a summary of the results.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim {

struct SweepOptions {
    std::string world;
    unsigned first = 0, last = 0; // the seeds, both included
    int jobs = 0;                 // 0: one per core
    std::string realism;
    std::vector<std::string> settings; // NAME=VALUE, passed to every run
    std::optional<double> until;
    std::string out = "robot-sim-sweep";
    // Passed to every run.
    std::string robot_build;         // the kernel emulation, for a robot build
    bool mcap = false;               // each run writes run.mcap in its folder
    bool report = true, plot = true; // each run writes report.html, field.png
    std::optional<double> watchdog;
    int keep = 20; // failing runs whose folders are kept (compressed); the rest leave their result
    bool list = false;    // print the runs' command lines instead of running them
    bool part = false;    // run the seeds and leave them for --collect (a line of --list)
    bool collect = false; // summarise runs made elsewhere (from --list) in `out`
    std::vector<std::string> argv;
};

// Parses the arguments after "sweep"; returns robot-sim's exit status.
int sweep_main(int argc, char **argv);

// 0 every run passed, 1 one failed, 2 arguments or a world it cannot use.
int sweep(const SweepOptions &opt);

} // namespace sim
