#include "fake_camera.h"
#include "camera.h"

#include <map>

namespace {

struct camera_state {
    std::map<int, std::vector<std::string>> files;
    std::map<int, size_t> next;
    bool dry = false;
    std::vector<int> opened;
};

camera_state &cam() {
    static camera_state s;
    return s;
}

} // namespace

void fake_camera_reset() {
    cam() = camera_state();
}

void fake_camera_set_files(const std::vector<std::string> &files, int device) {
    cam().files[device] = files;
    cam().next[device] = 0;
}

void fake_camera_set_dry(bool dry) {
    cam().dry = dry;
}

const std::vector<int> &fake_camera_opened() {
    return cam().opened;
}

bool platform_camera_open(cv::VideoCapture &cap, int device) {
    auto &s = cam();
    s.opened.push_back(device);
    auto it = s.files.find(device);
    if (it == s.files.end() || it->second.empty())
        return false;
    size_t &next = s.next[device];
    const std::string &file = it->second[next < it->second.size() ? next : it->second.size() - 1];
    next++;
    // A still image read as a one-frame video: size requests are refused
    // and the frame keeps the file's size, as a camera that cannot deliver
    // the size asked for.
    // A name with %02d is a camera's run of frames after the open (as an
    // image sequence from 00).
    bool sequence = file.find("%02d") != std::string::npos;
    if (!cap.open(file, sequence ? cv::CAP_IMAGES : cv::CAP_FFMPEG))
        return false;
    if (s.dry)
        cap.grab(); // the one frame is gone before the caller reads
    return cap.isOpened();
}
