#include "grab_frame.h"

#include "camera.h"
#include "platform_config.h"
#include "settings.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <vector>

#include <stdio.h>

// Each kind of failure is told once per process on standard error: a
// program that reads a frame again and again says why they all fail
// without repeating it.
static bool grab_frame_told[3];

static int grab_frame_fail(int kind, const char *what, const char *about) {
    if (!grab_frame_told[kind])
        fprintf(stderr, "%s: %s\n", about, what);
    grab_frame_told[kind] = true;
    return -1;
}

// The capture is a local: its destructor closes the camera on every way
// out, an exception from the image library included.
int grab_frame(const char *path, int device, int width, int height) {
    // The device index need not name the camera: a setting may choose it.
    const char *camera = "camera";
    cv::VideoCapture cap;
    platform_camera_open(cap, device);
    if (!cap.isOpened())
        return grab_frame_fail(0, "not opened", camera);
    // A camera that cannot deliver the size keeps its own; the frame is
    // stored at whatever size comes.
    cap.set(cv::CAP_PROP_FRAME_WIDTH, (double)width);
    cap.set(cv::CAP_PROP_FRAME_HEIGHT, (double)height);
    cv::Mat frame;
    // A camera whose exposure is still settling after the open gives its
    // first frames too dark or too bright: a robot with such a camera sets
    // how many to drop.
    int drop = 0;
    settings_get_number("ROBOT_CAMERA_DROP_FRAMES", ROBOT_CAMERA_DROP_FRAMES, &drop);
    for (int i = 0; i < drop; i++)
        if (!cap.read(frame))
            return grab_frame_fail(1, "no frame read", camera);
    if (!cap.read(frame) || frame.empty())
        return grab_frame_fail(1, "no frame read", camera);
    bool written = cv::imwrite(path, frame, std::vector<int>());
    frame.release();
    cap.release();
    return written ? 0 : grab_frame_fail(2, "frame not written", path);
}
