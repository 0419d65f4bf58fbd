// The camera seam in the simulator: robot-sim renders the robot's view into
// a numbered image file, opened here as a one-frame image sequence.
//
// A stage window's pause (cv::waitKey, swapped at link time in the sim
// builds of the camera programs) is simulated time: the window is shown and
// its events handled once, then the program sleeps the pause's length on
// the simulated clock, so a run does not wait for the wall clock.
#include "camera.h"
#include "link_swaps.h"
#include "sim_camera.h"

#include <opencv2/highgui.hpp>

#include <stdlib.h>

// The stage windows cost the simulated robot most of a run's wall time, so
// they are made the cheap way: OpenCV takes its built-in Qt windows without
// searching the library folder for window plugins, and Qt opens no OpenGL
// on the X display (the windows draw without it). A choice already in the
// environment is left as it is.
__attribute__((constructor)) static void sim_camera_window_settings(void) {
    setenv("OPENCV_UI_BACKEND", "QT", 0);
    setenv("QT_XCB_GL_INTEGRATION", "none", 0);
}

extern "C" {
int SWAP_REAL_cv_waitKey(int delay);
void SWAP_REAL_cv_imshow(const cv::String &name, cv::InputArray image);

int SWAP_WRAP_cv_waitKey(int delay) {
    if (delay <= 0 || !sim_camera_simulated())
        return SWAP_REAL_cv_waitKey(delay);
    int key = SWAP_REAL_cv_waitKey(1);
    sim_camera_pause((long)delay * 1000);
    return key;
}

// A window that imshow would make is made plain, without the tool and
// status bars (their icons are most of a window's making), and shows the
// image as before.
void SWAP_WRAP_cv_imshow(const cv::String &name, cv::InputArray image) {
    if (sim_camera_simulated())
        cv::namedWindow(name, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
    SWAP_REAL_cv_imshow(name, image);
}
}

bool platform_camera_open(cv::VideoCapture &cap, int device) {
    char path[512];
    if (sim_camera_frame(device, path, sizeof path) != 0)
        return false;
    cap.open(path, cv::CAP_IMAGES);
    return cap.isOpened();
}
