// The camera seam and the frame the program reads, swapped at link time in
// the camera programs: the frame is recorded as the program got it, and in
// a replay the capture is opened on the recorded frame instead of a camera.
#include "camera.h"
#include "record.h"

#include <opencv2/core.hpp>

#include <string.h>

#define RECORD_READ _ZN2cv12VideoCapture4readERKNS_12_OutputArrayE
#define RECORD_OPEN _Z20platform_camera_openRN2cv12VideoCaptureEi
#define RECORD_JOIN(a, b) a##b
#define RECORD_NAME(prefix, name) RECORD_JOIN(prefix, name)

extern "C" {
bool RECORD_NAME(__real_, RECORD_OPEN)(cv::VideoCapture &cap, int device);
bool RECORD_NAME(__real_, RECORD_READ)(cv::VideoCapture *cap, const cv::_OutputArray &image);

bool RECORD_NAME(__wrap_, RECORD_OPEN)(cv::VideoCapture &cap, int device) {
    if (!replay_on) {
        bool r = RECORD_NAME(__real_, RECORD_OPEN)(cap, device);
        if (record_begin("camera_open") == 0) {
            record_int("device", device);
            record_int("r", r);
            record_end();
        }
        return r;
    }
    int64_t in[] = {device};
    char path[512];
    if (!replay_call("camera_open", in, 1, NULL) || replay_frame(path, sizeof path) != 0)
        return false;
    cap.open(path, cv::CAP_IMAGES);
    return cap.isOpened();
}

bool RECORD_NAME(__wrap_, RECORD_READ)(cv::VideoCapture *cap, const cv::_OutputArray &image) {
    bool r = RECORD_NAME(__real_, RECORD_READ)(cap, image);
    if (replay_on || !record_on)
        return r;
    cv::Mat frame = r ? image.getMat() : cv::Mat();
    int type = frame.type();
    if (!frame.empty() && (type == CV_8UC3 || type == CV_8UC1))
        record_frame(frame.data, frame.cols, frame.rows, frame.channels(), frame.step);
    else if (record_begin("frame") == 0) {
        record_int("r", 0);
        record_end();
    }
    return r;
}
}
