// The run report: one HTML page with its script and style inline that shows
// the run in a browser without a network or a server. The field with the
// path is drawn as SVG; a time slider moves the robot, its ranger beams and
// readings, the switches, intake and battery, the camera frame and stage
// images, and the program's lines, the controller frames and the peer's
// messages with it. Camera frames and stage images are referenced from
// frames/ beside the page, where the run keeps them anyway.
#pragma once

#include "run_record.h"

#include <string>

namespace sim {

// The page's data: the world, the run, the path and the trace records.
nlohmann::json report_data(const RunRecord &r);

bool report_write(const RunRecord &r, const std::string &path, std::string &why);

} // namespace sim
