// The camera seam in the simulator: robot-sim renders the robot's view into
// a numbered image file, opened here as a one-frame image sequence.
#include "camera.h"
#include "sim_camera.h"

bool platform_camera_open(cv::VideoCapture &cap, int device) {
    char path[512];
    if (sim_camera_frame(device, path, sizeof path) != 0)
        return false;
    cap.open(path, cv::CAP_IMAGES);
    return cap.isOpened();
}
