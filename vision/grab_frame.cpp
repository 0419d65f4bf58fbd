#include "grab_frame.h"

#include "camera.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <vector>

// The capture is a local: its destructor closes the camera on every way
// out, an exception from the image library included.
int grab_frame(const char *path, int device, int width, int height) {
    cv::VideoCapture cap;
    platform_camera_open(cap, device);
    if (!cap.isOpened())
        return -1;
    // A camera that cannot deliver the size keeps its own; the frame is
    // stored at whatever size comes.
    cap.set(cv::CAP_PROP_FRAME_WIDTH, (double)width);
    cap.set(cv::CAP_PROP_FRAME_HEIGHT, (double)height);
    cv::Mat frame;
    if (!cap.read(frame) || frame.empty())
        return -1;
    bool written = cv::imwrite(path, frame, std::vector<int>());
    frame.release();
    cap.release();
    return written ? 0 : -1;
}
