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
    std::vector<std::string> lines;            // the program's output lines
    std::vector<std::string> err_lines;        // and those of its standard error
    std::vector<int64_t> line_us, err_line_us; // when each was printed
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

// `trace` holds the run's trace lines when an expectation looks at them.
std::vector<Verdict> expect_check(const World &w, const Model &m, const RunResult &r,
                                  const std::vector<std::string> &trace);
// Whether an expectation of the world looks at the trace.
bool expect_needs_trace(const World &w);

} // namespace sim
