// The run as an MCAP log with JSON messages, for the robotics viewers: the
// field and the robot as scenes, the robot's pose, the camera frames and
// stage images as compressed images, the program's lines as log messages,
// and the controller frames, answers, ranger readings, switch reads, peer
// messages and the simulator's other records on topics of their own.
#pragma once

#include "run_record.h"

#include <string>

namespace sim {

// Every trace record goes to exactly one of these topics.
const char *mcap_log_topic(const std::string &ev);

bool mcap_log_write(const RunRecord &r, const std::string &path, std::string &why);

} // namespace sim
