// The field seen from above, with the robot's path and the headings it
// stopped at, written as a PNG.
#pragma once

#include "model.h"

#include <string>

namespace sim {

bool plot_field(const Model &m, const std::string &path);

} // namespace sim
