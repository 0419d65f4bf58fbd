#include "render.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

// The probes of a seven-segment reader: upper/lower row, centre column.
static std::vector<int> probes(const cv::Mat &d) {
    int H = d.rows, W = d.cols, up = H / 4, lo = 3 * H / 4, c = W / 2;
    auto ink = [&](int y, int x) { return d.at<uchar>(y, x) <= 200; };
    auto row = [&](int y, int a, int b) {
        for (int x = a; x < b; x++)
            if (ink(y, x))
                return 1;
        return 0;
    };
    auto col = [&](int x, int a, int b) {
        for (int y = a; y < b; y++)
            if (ink(y, x))
                return 1;
        return 0;
    };
    return {row(up, 0, W / 4), row(up, c, W),  row(lo, 0, c), row(lo, c, W), col(c, 0, up),
            col(c, lo, H),     col(c, up, lo), ink(up, c),    ink(lo, c)};
}

TEST(Render, DigitsHaveTheStrokesOfTheirSevenSegmentCode) {
    // f1..f7 as upper left, upper right, lower left, lower right, top,
    // bottom, middle; then the two centre pixels.
    const std::vector<int> want[10] = {
        {1, 1, 1, 1, 1, 1, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 1, 0, 1, 1, 1, 0, 0},
        {0, 1, 0, 1, 1, 1, 1, 0, 0}, {1, 1, 0, 1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 1, 1, 1, 0, 0},
        {1, 0, 1, 1, 1, 1, 1, 0, 0}, {0, 1, 0, 1, 1, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 0, 0},
        {1, 1, 0, 1, 1, 1, 1, 0, 0},
    };
    for (int digit = 0; digit <= 9; digit++) {
        for (cv::Size size : {cv::Size(36, 64), cv::Size(72, 128), cv::Size(30, 50)}) {
            cv::Mat img(size.height + 10, size.width + 10, CV_8UC1, cv::Scalar(255));
            sim::render_digit(img, cv::Rect(5, 5, size.width, size.height), digit);
            cv::Mat inv = 255 - img;
            cv::Rect box = cv::boundingRect(inv);
            cv::Mat glyph = img(box);
            EXPECT_EQ(probes(glyph), want[digit]) << "digit " << digit << " at " << size;
            if (digit == 1) {
                EXPECT_LT((double)box.width / box.height, 0.3);
            }
        }
    }
}

TEST(Render, TheCameraSeesACardAheadAtTheExpectedSize) {
    sim::World w = sim::world_parse(R"({"field": {"width": 400, "height": 300},
        "robot": {"x": 100, "y": 150, "heading": 0, "camera": {"height": 20, "fov": 60}},
        "cards": [{"x": 163, "y": 150, "facing": 180, "digit": 8, "elevation": 0,
                   "height": 40, "digit_height": 20}]})",
                                    "w.json");
    cv::Mat view = sim::render_view(w, {}, {100, 150, 0});
    ASSERT_EQ(view.cols, 320);
    ASSERT_EQ(view.rows, 240);
    cv::Mat grey, binary;
    cv::cvtColor(view, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, binary, 50, 255, cv::THRESH_BINARY_INV);
    // The ink: centred in the frame, 20 cm seen from 53 cm with f = 277 px.
    cv::Rect ink = cv::boundingRect(binary(cv::Rect(60, 20, 200, 200)));
    double f = 160 / std::tan(30 * 3.14159265358979 / 180);
    EXPECT_NEAR(ink.height, f * 20 / 53, 3);
    EXPECT_NEAR(ink.x + 60 + ink.width / 2.0, 160, 2);
    EXPECT_NEAR(ink.y + 20 + ink.height / 2.0, 120, 2);
}
