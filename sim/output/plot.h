// The field seen from above, with the robot's path and the headings it
// stopped at, written as a PNG.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace sim {

class Model;

// The picture itself; plot_field writes it as a PNG.
cv::Mat plot_image(const Model &m);
bool plot_field(const Model &m, const std::string &path);

} // namespace sim
