// The detection pipeline on any encoded frame file: the capture is swapped
// at link time for one that writes the input as "img/img_input.jpg", and
// the stage windows for stand-ins that show nothing. The result is -1 or a
// count of digits, the store holds digits or -1.
#include "number_detect.h"
#include "link_swaps.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static const uint8_t *frame_data;
static size_t frame_size;

extern "C" {
int SWAP_WRAP_grab_frame(const char *path, int, int, int);
int SWAP_WRAP_grab_frame(const char *path, int, int, int) {
    FILE *f = fopen(path, "wb");
    if (f == NULL)
        return -1;
    bool ok = fwrite(frame_data, 1, frame_size, f) == frame_size;
    return fclose(f) == 0 && ok ? 0 : -1;
}
void SWAP_WRAP_cv_imshow(const std::string &, const cv::_InputArray &);
void SWAP_WRAP_cv_imshow(const std::string &, const cv::_InputArray &) {}
int SWAP_WRAP_cv_waitKey(int);
int SWAP_WRAP_cv_waitKey(int) {
    return -1;
}
void SWAP_WRAP_cv_destroyWindow(const std::string &);
void SWAP_WRAP_cv_destroyWindow(const std::string &) {}
}

// The stage images land in a folder of the fuzzer's own.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!freopen("/dev/null", "w", stdout))
        abort();
    char dir[] = "/tmp/robot-fuzz-detect-XXXXXX";
    if (mkdtemp(dir) == NULL || chdir(dir) != 0 || mkdir("img", 0755) != 0)
        abort();
    cv::setNumThreads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    frame_data = data;
    frame_size = size;
    int count = number_detect(100);
    if (count < -1 || count > 100)
        abort();
    int out[4];
    number_get(out);
    for (int d : out)
        if (d < -1 || d > 9)
            abort();
    return 0;
}
