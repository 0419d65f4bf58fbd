// The camera seam in the simulator: robot-sim renders the robot's view into
// a numbered image file, opened here as a one-frame image sequence.
//
// The stage windows (cv::imshow, cv::waitKey and cv::destroyWindow, swapped
// at link time in the sim builds of the camera programs) are drawn nowhere
// unless robot-sim was asked for them (--windows): the program writes every
// stage image to img/ all the same, and robot-sim puts those in the report
// and the output folder, so a run needs no window system. A window's pause
// is simulated time either way: a live window is shown and its events
// handled once, then the program sleeps the pause's length on the
// simulated clock, so a run does not wait for the wall clock.
#include "camera.h"
#include "link_swaps.h"
#include "sim_camera.h"
#include "sim_protocol.h"

#include <opencv2/highgui.hpp>

#include <stdlib.h>

// Live stage windows cost the simulated robot most of a run's wall time, so
// they are made the cheap way: OpenCV takes its built-in Qt windows without
// searching the library folder for window plugins, and Qt opens no OpenGL
// on the X display (the windows draw without it). A choice already in the
// environment is left as it is.
__attribute__((constructor)) static void sim_camera_window_settings(void) {
    setenv("OPENCV_UI_BACKEND", "QT", 0);
    setenv("QT_XCB_GL_INTEGRATION", "none", 0);
}

// Whether the windows are drawn nowhere: under robot-sim, unless it asked
// for live ones.
static bool sim_camera_headless(void) {
    static int headless = -1;
    if (headless < 0) {
        const char *live = getenv(SIM_ENV_WINDOWS);
        headless = sim_camera_simulated() && !(live != NULL && live[0] == '1');
    }
    return headless != 0;
}

extern "C" {
int SWAP_REAL_cv_waitKey(int delay);
void SWAP_REAL_cv_imshow(const cv::String &name, cv::InputArray image);
void SWAP_REAL_cv_destroyWindow(const cv::String &name);

// No key is ever pressed in a window drawn nowhere.
int SWAP_WRAP_cv_waitKey(int delay) {
    if (delay <= 0 || !sim_camera_simulated())
        return sim_camera_headless() ? -1 : SWAP_REAL_cv_waitKey(delay);
    int key = sim_camera_headless() ? -1 : SWAP_REAL_cv_waitKey(1);
    sim_camera_pause((long)delay * 1000);
    return key;
}

// A live window that imshow would make is made plain, without the tool and
// status bars (their icons are most of a window's making), and shows the
// image as before.
void SWAP_WRAP_cv_imshow(const cv::String &name, cv::InputArray image) {
    if (sim_camera_headless())
        return;
    if (sim_camera_simulated())
        cv::namedWindow(name, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
    SWAP_REAL_cv_imshow(name, image);
}

void SWAP_WRAP_cv_destroyWindow(const cv::String &name) {
    if (!sim_camera_headless())
        SWAP_REAL_cv_destroyWindow(name);
}
}

bool platform_camera_open(cv::VideoCapture &cap, int device) {
    char path[512];
    if (sim_camera_frame(device, path, sizeof path) != 0)
        return false;
    cap.open(path, cv::CAP_IMAGES);
    return cap.isOpened();
}
