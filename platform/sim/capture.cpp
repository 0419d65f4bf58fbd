// OpenCV's capture and image file calls as a camera program's sim build
// makes them, answered without OpenCV's video and codec libraries (which
// pull in some two hundred more at start-up): a capture opens the frame
// file robot-sim rendered and delivers it once, as an image sequence of one
// frame does, or the frames of a sequence robot-sim rendered for one opening
// ("DIR/%02d.png", while the camera's exposure settles) one by one; imwrite and imdecode go through
// sim_image. The program links these in place of OpenCV's; nothing else in it uses a capture.
#include "sim_image.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct sim_capture_state {
    cv::Mat frame;
    bool delivered = false;
    std::string sequence; // the pattern of a sequence's files, empty for one frame
    int next = 1;         // the sequence's next frame (the first is read at the open)
};

// The file of frame `k` of a sequence.
std::string sim_capture_file(const std::string &pattern, int k) {
    char number[8];
    snprintf(number, sizeof number, "%02d", k);
    std::string file = pattern;
    return file.replace(file.find("%02d"), 4, number);
}

// The open captures' frames, by capture (the class has no room of ours).
std::map<const cv::VideoCapture *, sim_capture_state> sim_captures;

} // namespace

namespace cv {

VideoCapture::VideoCapture() : throwOnFail(false) {}

VideoCapture::~VideoCapture() {
    sim_captures.erase(this);
}

bool VideoCapture::open(const String &filename, int apiPreference) {
    release();
    sim_capture_state state;
    if (apiPreference != CAP_IMAGES && apiPreference != CAP_ANY)
        return false;
    if (filename.find("%02d") != std::string::npos)
        state.sequence = filename;
    std::string first = state.sequence.empty() ? filename : sim_capture_file(filename, 0);
    if (!sim_image_read_png(first, state.frame))
        return false;
    sim_captures[this] = state;
    return true;
}

bool VideoCapture::open(const String &filename, int apiPreference, const std::vector<int> &) {
    return open(filename, apiPreference);
}

// Only robot-sim's frame files are cameras here.
bool VideoCapture::open(int, int) {
    release();
    return false;
}

bool VideoCapture::open(int index, int apiPreference, const std::vector<int> &) {
    return open(index, apiPreference);
}

bool VideoCapture::isOpened() const {
    return sim_captures.count(this) != 0;
}

void VideoCapture::release() {
    sim_captures.erase(this);
}

bool VideoCapture::grab() {
    auto it = sim_captures.find(this);
    if (it == sim_captures.end())
        return false;
    sim_capture_state &c = it->second;
    if (c.delivered && !c.sequence.empty()) {
        if (!sim_image_read_png(sim_capture_file(c.sequence, c.next), c.frame))
            return false;
        c.next++;
        return true;
    }
    if (c.delivered)
        return false;
    c.delivered = true;
    return true;
}

bool VideoCapture::retrieve(OutputArray image, int) {
    auto it = sim_captures.find(this);
    if (it == sim_captures.end() || !it->second.delivered) {
        image.release();
        return false;
    }
    it->second.frame.copyTo(image);
    return true;
}

bool VideoCapture::read(OutputArray image) {
    if (grab())
        return retrieve(image);
    image.release();
    return false;
}

VideoCapture &VideoCapture::operator>>(Mat &image) {
    read(image);
    return *this;
}

VideoCapture &VideoCapture::operator>>(UMat &image) {
    read(image);
    return *this;
}

// An image file keeps its size: no property can be set.
bool VideoCapture::set(int, double) {
    return false;
}

double VideoCapture::get(int propId) const {
    auto it = sim_captures.find(this);
    if (it == sim_captures.end())
        return 0;
    if (propId == CAP_PROP_FRAME_WIDTH)
        return it->second.frame.cols;
    if (propId == CAP_PROP_FRAME_HEIGHT)
        return it->second.frame.rows;
    if (propId == CAP_PROP_FRAME_COUNT)
        return 1;
    return 0;
}

bool imwrite(const String &filename, InputArray img, const std::vector<int> &) {
    return sim_image_write(filename, img.getMat());
}

Mat imdecode(InputArray buf, int flags) {
    Mat bytes = buf.getMat();
    if (bytes.empty() || !bytes.isContinuous())
        return Mat();
    return sim_image_decode(bytes.ptr(), bytes.total() * bytes.elemSize(),
                            flags != IMREAD_GRAYSCALE);
}

} // namespace cv
