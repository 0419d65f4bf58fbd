// The detection on frame files the camera would not write: the capture is
// replaced at link time (-Wl,--wrap) by one that writes the test's bytes as
// the frame file, so what the detection reads back is exactly those bytes.
#include "digit_draw.h"
#include "fake_devices.h"
#include "link_swaps.h"
#include "number_detect.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Each test sets this before calling number_detect, because the replaced capture writes whatever
// it holds at that moment.
std::string frame_bytes;

// A JPEG of `img` whose frame header then declares `width` x `height`.
std::string jpeg_declaring(const cv::Mat &img, int width, int height) {
    std::vector<unsigned char> b;
    cv::imencode(".jpg", img, b);
    // The search starts after the two-byte start-of-image marker, and the bound keeps b[i + 8]
    // inside the buffer. Only the first baseline frame header (FF C0) is changed; without one the
    // bytes come back as encoded.
    for (size_t i = 2; i + 9 <= b.size(); i++)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            // Height comes before width, each with its high byte first, after the marker, a
            // two-byte length and one precision byte. A width of 47582 is stored as B9 DE, and
            // 4097 as 10 01.
            b[i + 5] = (unsigned char)(height >> 8);
            b[i + 6] = (unsigned char)height;
            b[i + 7] = (unsigned char)(width >> 8);
            b[i + 8] = (unsigned char)width;
            break;
        }
    return std::string(b.begin(), b.end());
}

std::string encoded(const char *ext, const cv::Mat &img) {
    std::vector<unsigned char> b;
    cv::imencode(ext, img, b);
    return std::string(b.begin(), b.end());
}

} // namespace

extern "C" int SWAP_WRAP_grab_frame(const char *path, int, int, int);

extern "C" int SWAP_WRAP_grab_frame(const char *path, int, int, int) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // success is returned.
    std::ofstream(path, std::ios::binary) << frame_bytes;
    return 0;
}

TEST(FrameFile, FarLargerThanACameraGivesOrNoJpegIsUnreadable) {
    cv::Mat small(16, 16, CV_8UC3, cv::Scalar(255, 255, 255));
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"a 1 KB file declaring 47582 x 9108", jpeg_declaring(small, 47582, 9108)},
        {"4097 wide", jpeg_declaring(small, 4097, 240)},
        {"4097 high", jpeg_declaring(small, 320, 4097)},
        {"0 wide", jpeg_declaring(small, 0, 240)},
        {"a PNG", encoded(".png", digit_frame({{3, 40, 40, 100}}))},
        {"a JPEG cut before its frame header", encoded(".jpg", small).substr(0, 20)},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        scratch_dir scratch;
        frame_bytes = c.bytes;
        fake_capture_begin();
        int result = number_detect(100);
        std::string printed = fake_capture_end();
        // An unreadable frame gives -1, and the exact text shows that nothing is printed after the
        // size limits.
        EXPECT_EQ(result, -1) << c.what;
        EXPECT_EQ(printed, "Start number_detect \n"
                           "width_min = 24, width_max = 54, height_min = 42, height_max = 96\n")
            << c.what;
        EXPECT_FALSE(std::filesystem::exists("img/img_gray.jpg")) << c.what;
    }
}

TEST(FrameFile, CameraSizedJpegIsRead) {
    scratch_dir scratch;
    for (const cv::Size &size : {cv::Size(320, 240), cv::Size(640, 480)}) {
        cv::Mat frame(size, CV_8UC3, cv::Scalar(255, 255, 255));
        digit_draw(frame, 3, cv::Rect(40, 40, 40, 70), 8);
        frame_bytes = encoded(".jpg", frame);
        fake_capture_begin();
        int result = number_detect(100);
        fake_capture_end();
        EXPECT_EQ(result, 1) << size;
        int out[4];
        // number_get hands out what the last number_detect left behind, so it must follow that
        // call; the first element is the digit, here the 3 drawn above.
        number_get(out);
        EXPECT_EQ(out[0], 3) << size;
    }
}
