// The object modules as delivered: this test is linked from grab_frame.o,
// glyph_scan.o and OpenCV alone, nothing else of the system.
#include "digit_draw.h"
#include "glyph_scan.h"
#include "grab_frame.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <stdio.h>

TEST(DeliveredObjects, GlyphScanReadsADigit) {
    cv::Mat img(66, 38, CV_8UC1, cv::Scalar(255));
    digit_draw(img, 7, cv::Rect(1, 1, 36, 64), 8);
    fflush(stdout);
    EXPECT_EQ(glyph_scan(img), 7);
}

TEST(DeliveredObjects, GrabFrameReachesTheRobotsCamera) {
    // The robot's camera behind the seam: a device index with nothing
    // behind it does not open, and nothing is written.
    scratch_dir scratch;
    EXPECT_EQ(grab_frame("out.jpg", 63, 320, 240), -1);
    EXPECT_FALSE(std::filesystem::exists("out.jpg"));
}
