// The camera of a world run: the robot build's capture of a camera index
// opens the view robot-sim rendered for it, as a one-frame image sequence
// read by OpenCV itself. Outside a world run the index goes to OpenCV.
// (OpenCV's capture is taken over by its link name: its open(int, int),
// which the robot's camera seam calls, is reached through the library's
// own table of virtual calls, which the preloaded name stands in for.)
#include "emu.h"
#include "sim_camera.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#define EMU_EXPORT extern "C" __attribute__((visibility("default")))

// The link names of cv::VideoCapture::open(int, int) and of its
// open(const std::string &, int).
#define EMU_CV_OPEN_INDEX "_ZN2cv12VideoCapture4openEii"
#define EMU_CV_OPEN_FILE                                                                           \
    "_ZN2cv12VideoCapture4openERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi"

namespace {
const int emu_cap_images = 2000; // cv::CAP_IMAGES
using emu_open_index = bool (*)(void *, int, int);
using emu_open_file = bool (*)(void *, const std::string &, int);
} // namespace

EMU_EXPORT bool emu_capture_open(void *capture, int index, int api) __asm__(EMU_CV_OPEN_INDEX);
EMU_EXPORT bool emu_capture_open(void *capture, int index, int api) {
    static emu_open_index real;
    static emu_open_file real_file;
    emu_init();
    if (!real)
        real = (emu_open_index)dlsym(RTLD_NEXT, EMU_CV_OPEN_INDEX);
    if (!real_file)
        real_file = (emu_open_file)dlsym(RTLD_NEXT, EMU_CV_OPEN_FILE);
    if (!real || !real_file)
        abort(); // the program links no OpenCV capture of this kind
    if (!emu.world)
        return real(capture, index, api);
    char path[512];
    if (sim_camera_frame(index, path, sizeof path) != 0)
        return false;
    return real_file(capture, std::string(path), emu_cap_images);
}
