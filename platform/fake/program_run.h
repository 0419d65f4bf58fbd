// Runs a program's entry point on the fake devices and the fake peer in a
// child process, so that every run starts from fresh module state (the
// receiver keeps its code and sockets for the life of a process), and
// hands back what the run did.
#ifndef ROBOT_PROGRAM_RUN_H
#define ROBOT_PROGRAM_RUN_H

#include "fake_devices.h"

#include <cstdint>
#include <string>
#include <vector>

struct program_run {
    bool ok = false;       // the child ran to its end and reported everything
    bool returned = false; // false: the budget of virtual time ended the run
    bool exited = false;   // the run ended the process through exit()
    int result = 0;        // the entry point's result, or the exit status
    std::string out, err;
    std::vector<fake_message> commands; // sent to the controller, queries left out
    int receives = 0;                   // receive calls of the signal receiver
    std::vector<std::string> peer_log;  // socket calls, as fake_peer_log()
    uint64_t end_us = 0;                // virtual time at the end
};

// Set up the fake devices and the fake peer first; the child inherits them.
// Standard output and standard error of the run are captured.
program_run program_run_entry(int (*entry)(), uint64_t budget_us);

// The commands as "mode value1 value2" in the controller's codes, e.g.
// "3 20 360" for a search turn and "1 0 0" for a stop.
std::vector<std::string> program_run_commands(const program_run &run);

#endif
