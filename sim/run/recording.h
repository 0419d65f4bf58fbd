// A recording of the robot (platform/record) as a run's outputs: its
// trace, camera frames and stage images in an output folder, for the run
// report and the MCAP log; `robot-sim report FILE`.
#pragma once

#include "run_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Recording {
    std::vector<std::string> argv;
    std::string program;
    std::vector<RunPose> path; // dead reckoning, in the field drawn
    double width = 0, height = 0, start_x = 0, start_y = 0;
    int64_t end_us = 0;
    long events = 0, skipped = 0; // lines taken, lines cut or unreadable
    int frames = 0;
    bool full = false; // the recording reached its size cap
};

// Writes OUT/trace.jsonl and OUT/frames/ from the recording FILE. False,
// with the reason, when it cannot read it or write them.
bool recording_convert(const std::string &file, const std::string &out, Recording &rec,
                       std::string &why);

// robot-sim report FILE --out DIR [--mcap FILE]: 0, 2 for a command line or
// file it cannot use, 3 for an output it cannot write.
int report_main(int argc, char **argv);

} // namespace sim
