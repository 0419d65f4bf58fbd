// The robot's camera: the device index as OpenCV's capture takes it.
#include "camera.h"

bool platform_camera_open(cv::VideoCapture &cap, int device) {
    return cap.open(device) && cap.isOpened();
}
