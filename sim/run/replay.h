// robot-sim replay FILE [--until S] -- PROGRAM: a program run against a
// recording of the robot, call for call.
#pragma once

namespace sim {

// Returns 0 when every call matched the recording (replay: same), 1 at the
// first difference, 2 for a command line or file it cannot use.
int replay_main(int argc, char **argv);

} // namespace sim
