// The camera seam: the one device call of the vision modules that is not a
// wiringPi or libc call. Each backend decides what stands behind a device
// index: a real camera on the robot, the simulator's rendered view, or a
// still frame file in the unit tests.
#ifndef ROBOT_PLATFORM_CAMERA_H
#define ROBOT_PLATFORM_CAMERA_H

#include <opencv2/videoio.hpp>

// Opens `cap` on camera `device`. Returns cap.isOpened() afterwards.
bool platform_camera_open(cv::VideoCapture &cap, int device);

#endif
