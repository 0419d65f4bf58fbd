// The camera: a pinhole view of the field from the robot's camera mount,
// drawn pixel by pixel (floor, walls, boxes, digit cards, balls, cones).
#pragma once

#include "model.h"

#include <opencv2/core.hpp>

namespace sim {

// The frame the camera sees from `pose`, BGR, of the camera's frame size.
cv::Mat render_view(const World &w, const std::vector<Model::BallState> &balls, const Pose &pose);

// The seven bars (top, upper right, lower right, bottom, lower left, upper
// left, middle) of a digit as printed on the cards; a 1 is one solid bar.
// Draws `digit` in ink into `img` (one channel, 255 background) over the
// rectangle, for tests and the card texture alike.
void render_digit(cv::Mat &img, cv::Rect box, int digit);

} // namespace sim
