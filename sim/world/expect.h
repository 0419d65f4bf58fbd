// The expectations of a world file, checked against what happened in a run.
#pragma once

#include "world.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Model;

struct RunResult {
    bool exited = false;      // the program ended by itself
    int status = 0;           // its exit status (0..255) when it did
    int signal = 0;           // the signal that ended it otherwise
    bool signal_sent = false; // robot-sim sent SIGTERM at the end of the run
    int64_t signal_us = 0;
    bool peer_connected = false;
    bool watchdog = false;
    // Per expectation of the world, the lines that matched it so far: the
    // program's output is counted as it comes, not kept.
    std::vector<int> printed, traced;
};

// "SIGTERM" and the other names a world uses, and back; 0 for an unknown
// name, "signal N" for an unnamed number.
int signal_number(const std::string &name);
std::string signal_name(int sig);

struct Verdict {
    std::string where, what;
    bool ok = false;
    std::string why;
};

std::vector<Verdict> expect_check(const World &w, const Model &m, const RunResult &r);
// Whether an expectation of the world looks at the trace.
bool expect_needs_trace(const World &w);
// Counts one line the program printed (`err`: on standard error) at t_us
// for the `printed` expectations it matches.
void expect_printed(const World &w, RunResult &r, bool err, int64_t t_us, const std::string &line);
// Counts one trace line for the `traced` expectations it matches.
void expect_traced(const World &w, std::vector<int> &traced, const std::string &line);

} // namespace sim
