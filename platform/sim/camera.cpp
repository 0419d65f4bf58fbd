// The camera seam in the simulator: robot-sim renders the robot's view into
// a numbered image file, opened here as a one-frame image sequence.
//
// A stage window's pause (cv::waitKey, swapped at link time in the sim
// builds of the camera programs) is simulated time: the window is shown and
// its events handled once, then the program sleeps the pause's length on
// the simulated clock, so a run does not wait for the wall clock.
#include "camera.h"
#include "sim_camera.h"

#include <opencv2/highgui.hpp>

extern "C" {
int __real__ZN2cv7waitKeyEi(int delay);

int __wrap__ZN2cv7waitKeyEi(int delay) {
    if (delay <= 0 || !sim_camera_simulated())
        return __real__ZN2cv7waitKeyEi(delay);
    int key = __real__ZN2cv7waitKeyEi(1);
    sim_camera_pause((long)delay * 1000);
    return key;
}
}

bool platform_camera_open(cv::VideoCapture &cap, int device) {
    char path[512];
    if (sim_camera_frame(device, path, sizeof path) != 0)
        return false;
    cap.open(path, cv::CAP_IMAGES);
    return cap.isOpened();
}
