// The camera: a pinhole view of the field from the robot's camera mount,
// drawn pixel by pixel (floor, walls, boxes, digit cards, balls, cones).
#pragma once

#include "model.h"
#include "rng.h"

#include <opencv2/core.hpp>

namespace sim {

// The frame the camera sees from `pose`, BGR, of the camera's frame size.
cv::Mat render_view(const World &w, const std::vector<Model::BallState> &balls, const Pose &pose);

// What a real camera does to the frame: exposure and gain, uneven and
// varying light, defocus, blur while turning at `turn_rate` deg/s, and sensor
// noise. Leaves the frame as it is (and draws nothing) for an ideal camera.
// `warmup` is the brightness of this frame against a settled one (see
// camera_warmup: frame `k` after the device opened).
void camera_effects(cv::Mat &img, const Camera &c, Rng &rng, double turn_rate, double warmup = 1);
bool camera_ideal(const Camera &c);
double camera_warmup(const Camera &c, int k);

// The seven bars (top, upper right, lower right, bottom, lower left, upper
// left, middle) of a digit as printed on the cards; a 1 is one solid bar.
// Draws `digit` in ink into `img` (one channel, 255 background) over the
// rectangle, for tests and the card texture alike.
void render_digit(cv::Mat &img, cv::Rect box, int digit);

} // namespace sim
