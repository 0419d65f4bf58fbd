// The robot's camera behind the delivered grab_frame.o, given a GStreamer
// pipeline in ROBOT_CAMERA: videotestsrc stands where a CSI camera's
// libcamerasrc stands on the robot.
#include "grab_frame.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <stdlib.h>
#include <unistd.h>

class CameraPipeline : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/robot-camera-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        before = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        unsetenv("ROBOT_CAMERA");
        std::filesystem::current_path(before);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir, before;
};

TEST_F(CameraPipeline, AFrameOfThePipelineIsStored) {
    setenv("ROBOT_CAMERA",
           "videotestsrc ! video/x-raw,width=320,height=240 ! videoconvert ! "
           "video/x-raw,format=BGR ! appsink",
           1);
    ASSERT_EQ(grab_frame("frame.png", 0, 320, 240), 0);
    cv::Mat frame = cv::imread("frame.png");
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame.cols, 320);
    EXPECT_EQ(frame.rows, 240);
    // The test pattern's colour bars: the first bar is not the last one.
    cv::Vec3b left = frame.at<cv::Vec3b>(10, 10), right = frame.at<cv::Vec3b>(10, 310);
    EXPECT_NE(left, right);
}

TEST_F(CameraPipeline, APipelineWithoutASizeGivesTheSizeAskedFor) {
    // The capture's size request becomes the caps of the appsink, which
    // the source then delivers.
    setenv("ROBOT_CAMERA", "videotestsrc ! videoconvert ! video/x-raw,format=BGR ! appsink", 1);
    ASSERT_EQ(grab_frame("frame.png", 0, 160, 120), 0);
    cv::Mat frame = cv::imread("frame.png");
    EXPECT_EQ(frame.cols, 160);
    EXPECT_EQ(frame.rows, 120);
}

TEST_F(CameraPipeline, AnElementNotInstalledIsOneLineAndStoresNothing) {
    // OpenCV alone would wait for ever for this pipeline to start. The
    // CSI camera's source, allowed in a pipeline, is not installed where
    // the tests run (gstreamer1.0-libcamera is no package of theirs).
    setenv("ROBOT_CAMERA", "libcamerasrc ! videoconvert ! appsink", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(grab_frame("frame.png", 0, 320, 240), -1);
    // The pipeline's own line, then grab_frame's.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "camera pipeline: no element \"libcamerasrc\"\ncamera: not opened\n");
    EXPECT_FALSE(std::filesystem::exists("frame.png"));
}

TEST_F(CameraPipeline, AnIndexOpensThatDevice) {
    // Camera 0 is the setting's: a device index with nothing behind it.
    setenv("ROBOT_CAMERA", "63", 1);
    EXPECT_EQ(grab_frame("frame.png", 0, 320, 240), -1);
    EXPECT_FALSE(std::filesystem::exists("frame.png"));
}
