// PNG files of robot-sim's images (the camera's frames, the field's plot),
// written with zlib alone: robot-sim does without OpenCV's image codecs and
// the many libraries they load at every start.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace sim {

// Writes an 8-bit image of 1 (grey) or 3 (BGR) channels; false when it cannot.
bool png_write(const std::string &path, const cv::Mat &img);

} // namespace sim
