// The camera seam and the frame the program reads, swapped at link time in
// the camera programs: the frame is recorded as the program got it, and in
// a replay the capture is opened on the recorded frame instead of a camera.
#include "camera.h"
#include "link_swaps.h"
#include "record.h"

#include <opencv2/core.hpp>

#include <string.h>

#include <fstream>
#include <sstream>
#include <vector>

// In a replay each read of the program takes the next recorded one: the
// open takes the first (the capture is opened on its frame; where that read
// gave none, the capture stays closed and the read fails as it did), each
// later read the one after.
static const cv::VideoCapture *replay_opened; // opened on a frame not yet read

// The next recorded read: 0 with `cap` opened on its frame, 1 where it gave
// none, -1 where its frame cannot be written out.
static int replay_open_on_frame(cv::VideoCapture &cap) {
    char path[512];
    int got = replay_frame(path, sizeof path);
    if (got == 0)
        cap.open(path, cv::CAP_IMAGES);
    return got;
}

extern "C" {
bool SWAP_REAL_platform_camera_open(cv::VideoCapture &cap, int device);
bool SWAP_REAL_cv_VideoCapture_read(cv::VideoCapture *cap, const cv::_OutputArray &image);

bool SWAP_WRAP_platform_camera_open(cv::VideoCapture &cap, int device) {
    if (!replay_on) {
        bool r = SWAP_REAL_platform_camera_open(cap, device);
        if (record_begin_call("camera_open") == 0) {
            record_int("device", device);
            record_int("r", r);
            record_end();
        }
        return r;
    }
    int64_t in[] = {device};
    cap.release();
    if (!replay_call("camera_open", in, 1, NULL) || replay_open_on_frame(cap) < 0)
        return false;
    replay_opened = &cap;
    return true;
}

bool SWAP_WRAP_cv_VideoCapture_read(cv::VideoCapture *cap, const cv::_OutputArray &image) {
    if (replay_on) {
        if (replay_opened != cap && replay_open_on_frame(*cap) != 0) {
            image.release();
            return false;
        }
        replay_opened = nullptr;
        return SWAP_REAL_cv_VideoCapture_read(cap, image);
    }
    bool r = SWAP_REAL_cv_VideoCapture_read(cap, image);
    if (!record_on)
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

// The image files the program writes, its stage images among them: read
// back as written and recorded, for the report of the run.
bool SWAP_WRAP_cv_imwrite(const std::string &path, const cv::_InputArray &image,
                          const std::vector<int> &params);
bool SWAP_REAL_cv_imwrite(const std::string &path, const cv::_InputArray &image,
                          const std::vector<int> &params);
bool SWAP_WRAP_cv_imwrite(const std::string &path, const cv::_InputArray &image,
                          const std::vector<int> &params) {
    bool r = SWAP_REAL_cv_imwrite(path, image, params);
    if (!r || replay_on || !record_on)
        return r;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in)
        record_image(path.c_str(), bytes.str());
    return r;
}
}
