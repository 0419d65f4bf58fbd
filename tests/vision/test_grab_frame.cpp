/*
 * Tests grab_frame against a fake camera that plays image files. The fixture resets the camera and
 * makes the source images before each test; a test then picks the files to play, calls grab and
 * checks the output file, the return value and often the printed text. Calls that get no frame
 * must leave an existing file as it was. A count of the process's open descriptors shows that the
 * camera is released on success, on failure and when an exception leaves the call.
 */
#include "fake_camera.h"
#include "fake_devices.h"
#include "grab_frame.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <limits.h>
#include <unistd.h>

namespace {

class GrabFrame : public ::testing::Test {
  protected:
    scratch_dir scratch;
    // Paths of the source images. a and b differ in colour so a test can tell which frame was
    // taken; big is larger than the 320x240 that grab asks for.
    std::string a, b, big;

    void SetUp() override {
        fake_camera_reset();
        a = scratch.frame("a.png", cv::Mat(240, 320, CV_8UC3, cv::Scalar(10, 120, 230)));
        b = scratch.frame("b.png", cv::Mat(240, 320, CV_8UC3, cv::Scalar(200, 40, 90)));
        big = scratch.frame("big.png", cv::Mat(480, 640, CV_8UC3, cv::Scalar(60, 60, 60)));
    }

    int grab(const char *path, int device = 0) {
        // An exception from grab_frame would skip fake_capture_end and leave the capture running,
        // so the throwing case calls grab_frame directly.
        fake_capture_begin();
        int result = grab_frame(path, device, 320, 240);
        printed = fake_capture_end();
        return result;
    }
    std::string printed;
};

// Descriptors of this process that lead to `file`.
int open_descriptors_to(const std::string &file) {
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        char target[PATH_MAX];
        // readlink adds no terminating zero, so the string is built from the returned length. The
        // links of open files hold absolute paths, so a relative name would not match.
        ssize_t n = readlink(entry.path().c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, (size_t)n) == file)
            count++;
    }
    return count;
}

bool same_pixels(const cv::Mat &x, const cv::Mat &y) {
    // Size and type are compared first because cv::norm throws when they differ. A zero NORM_INF
    // means no channel of any pixel differs.
    return x.size() == y.size() && x.type() == y.type() && cv::norm(x, y, cv::NORM_INF) == 0;
}

} // namespace

TEST_F(GrabFrame, FrameIsWrittenAsTheCameraDeliversIt) {
    fake_camera_set_files({a});
    EXPECT_EQ(grab("out.png"), 0);
    EXPECT_TRUE(same_pixels(cv::imread("out.png"), cv::imread(a)));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(fake_camera_opened(), std::vector<int>{0});
}

TEST_F(GrabFrame, JpegNameGivesAJpegFile) {
    fake_camera_set_files({a});
    ASSERT_EQ(grab("img/img_input.jpg"), 0);
    EXPECT_EQ(file_bytes("img/img_input.jpg").substr(0, 3), "\xFF\xD8\xFF");
    cv::Mat back = cv::imread("img/img_input.jpg");
    ASSERT_EQ(back.size(), cv::Size(320, 240));
    // JPEG is lossy, so unlike the PNG test this lets a channel be off by up to 7.
    EXPECT_LT(cv::norm(back, cv::imread(a), cv::NORM_INF), 8);
}

TEST_F(GrabFrame, NoCameraAtTheIndexLeavesTheFileAlone) {
    fake_camera_set_files({a}, 0);
    std::ofstream("out.png") << "earlier";
    EXPECT_EQ(grab("out.png", 1), -1);
    EXPECT_EQ(grab("out.png", -1), -1);
    EXPECT_EQ(file_bytes("out.png"), "earlier");
    EXPECT_EQ(fake_camera_opened(), (std::vector<int>{1, -1}));
    EXPECT_EQ(printed, "");
}

TEST_F(GrabFrame, CameraWithoutAFrameLeavesTheFileAlone) {
    fake_camera_set_files({a});
    fake_camera_set_dry(true);
    std::ofstream("out.png") << "earlier";
    EXPECT_EQ(grab("out.png"), -1);
    EXPECT_EQ(file_bytes("out.png"), "earlier");
    EXPECT_EQ(open_descriptors_to(a), 0);
}

TEST_F(GrabFrame, PathInAMissingDirectoryFails) {
    fake_camera_set_files({a});
    EXPECT_EQ(grab("nowhere/out.jpg"), -1);
    EXPECT_FALSE(std::filesystem::exists("nowhere"));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(open_descriptors_to(a), 0);
}

TEST_F(GrabFrame, RefusedSizeKeepsTheCamerasOwn) {
    fake_camera_set_files({big});
    // The call asks for 320x240, yet a frame of another size counts as success and is written
    // unscaled.
    EXPECT_EQ(grab("out.png"), 0);
    EXPECT_EQ(cv::imread("out.png").size(), cv::Size(640, 480));
}

// A camera whose exposure settles after the open: its first two frames are
// dark. ROBOT_CAMERA_DROP_FRAMES frames are read and dropped before the one
// written; a camera that has no frame left for it fails the call.
TEST_F(GrabFrame, DroppedFramesComeBeforeTheOneWritten) {
    std::string first;
    for (int k = 0; k < 3; k++)
        first = scratch.frame("warm0" + std::to_string(k) + ".png",
                              cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(40 + 80 * k)));
    // After the loop, first names the last image, so replacing its ending 02.png with %02d.png
    // gives a numbered sequence. The levels are 40, 120 and 200: dropping one frame writes 120,
    // and dropping three leaves none to write.
    std::string pattern = first.substr(0, first.size() - 6) + "%02d.png";
    struct {
        const char *drop;
        int result;
        double level; // of the frame written, -1: the file left alone
    } cases[] = {{"0", 0, 40}, {"1", 0, 120}, {"2", 0, 200}, {"3", -1, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.drop);
        fake_camera_set_files({pattern});
        setenv("ROBOT_CAMERA_DROP_FRAMES", c.drop, 1);
        std::ofstream("out.png") << "earlier";
        EXPECT_EQ(grab("out.png"), c.result);
        if (c.level < 0)
            EXPECT_EQ(file_bytes("out.png"), "earlier");
        else
            EXPECT_NEAR(cv::mean(cv::imread("out.png"))[0], c.level, 0.5);
    }
    // The environment belongs to the whole process, so a value left here would make later tests
    // drop frames.
    unsetenv("ROBOT_CAMERA_DROP_FRAMES");
}

TEST_F(GrabFrame, EachCallTakesANewFrame) {
    fake_camera_set_files({a, b});
    ASSERT_EQ(grab("out.png"), 0);
    EXPECT_TRUE(same_pixels(cv::imread("out.png"), cv::imread(a)));
    ASSERT_EQ(grab("out.png"), 0);
    EXPECT_TRUE(same_pixels(cv::imread("out.png"), cv::imread(b)));
    EXPECT_EQ(fake_camera_opened(), (std::vector<int>{0, 0}));
}

TEST_F(GrabFrame, CameraIsClosedWhenTheCallReturns) {
    // The probe sees a capture that is still open...
    {
        // The capture is destroyed at the end of this block, so its descriptors are not counted
        // after the grab below.
        cv::VideoCapture open_one(a, cv::CAP_FFMPEG);
        ASSERT_TRUE(open_one.isOpened());
        ASSERT_GT(open_descriptors_to(a), 0);
    }
    // ...and none after a call.
    fake_camera_set_files({a});
    ASSERT_EQ(grab("out.png"), 0);
    EXPECT_EQ(open_descriptors_to(a), 0);
}

TEST_F(GrabFrame, ImageLibraryErrorPassesWithTheCameraClosed) {
    // No writer for the name's extension: the library throws.
    fake_camera_set_files({a});
    fake_capture_begin();
    EXPECT_THROW(grab_frame("out.unknown", 0, 320, 240), cv::Exception);
    EXPECT_EQ(fake_capture_end(), "");
    EXPECT_EQ(open_descriptors_to(a), 0);
    EXPECT_FALSE(std::filesystem::exists("out.unknown"));
}
