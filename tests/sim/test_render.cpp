/*
 * Judges drawn digits and rendered camera views by reading them back. Single digits are drawn on a
 * white image, cut out along their ink and probed at fixed places. A card of known size and
 * distance checks the projection. Whole views of world files then go through a small digit reader,
 * which relies on the same probes, so a change to them affects both tests.
 */
#include "render.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

#include <gtest/gtest.h>

// The probes of a seven-segment reader: upper/lower row, centre column.
static std::vector<int> probes(const cv::Mat &d) {
    // The places are fractions of the image, so it has to be cut to the digit's ink first. A 36 x
    // 64 glyph is probed in rows 16 and 48 and column 18.
    int H = d.rows, W = d.cols, up = H / 4, lo = 3 * H / 4, c = W / 2;
    // Dark counts as ink. at<uchar> needs an 8-bit image of one channel.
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
    // The upper left stretch ends at a quarter of the width, 9 of 36, while the lower left one
    // runs to the centre.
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
            // boundingRect encloses the pixels that are not zero, so the image is inverted to turn
            // the white ground into 0 and leave the ink.
            cv::Mat inv = 255 - img;
            cv::Rect box = cv::boundingRect(inv);
            cv::Mat glyph = img(box);
            EXPECT_EQ(probes(glyph), want[digit]) << "digit " << digit << " at " << size;
            if (digit == 1) { // a solid bar, read as 1 by its centre pixels
                EXPECT_GT((double)box.width / size.width, 0.7);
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
    // The card stands 163 - 100 = 63 cm from the robot's position; the 53 cm reckoned with below
    // places the camera 10 cm ahead of it.
    cv::Mat view = sim::render_view(w, {}, {100, 150, 0});
    ASSERT_EQ(view.cols, 320);
    ASSERT_EQ(view.rows, 240);
    cv::Mat grey, binary;
    cv::cvtColor(view, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, binary, 50, 255, cv::THRESH_BINARY_INV);
    // The ink: centred in the frame, 20 cm seen from 53 cm with f = 277 px.
    cv::Rect ink = cv::boundingRect(binary(cv::Rect(60, 20, 200, 200)));
    // Half the frame's width over the tangent of half the field of view: 160 / 0.577 is about 277
    // px, which makes the digit about 105 px high.
    double f = 160 / std::tan(30 * 3.14159265358979 / 180);
    EXPECT_NEAR(ink.height, f * 20 / 53, 3);
    EXPECT_NEAR(ink.x + 60 + ink.width / 2.0, 160, 2);
    EXPECT_NEAR(ink.y + 20 + ink.height / 2.0, 120, 2);
}

// Reads the frame as the robot's digit pipeline does (grey, 5 x 5 blur, Otsu,
// contours, size window from the divisor, left to right) with the same
// seven-probe table, and returns the leftmost digit, or -1.
static int read_first_digit(const cv::Mat &frame, int divisor) {
    // Divisor 50 expects 72 x 128 and takes widths between 48 and 108 and heights between 85 and
    // 192; divisor 100 expects 36 x 64 and takes 24 to 54 and 42 to 96. The bounds themselves are
    // excluded.
    int w = 3600 / divisor, h = 6400 / divisor;
    int wmin = (int)(w / 1.5), wmax = (int)(w * 1.5), hmin = (int)(h / 1.5), hmax = (int)(h * 1.5);
    cv::Mat grey, blur, binary;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, blur, cv::Size(5, 5), 0, 0);
    cv::threshold(blur, binary, 0, 255, cv::THRESH_BINARY + cv::THRESH_OTSU);
    std::vector<std::vector<cv::Point>> contours;
    // Some OpenCV releases write into the image given to findContours, and binary is still probed
    // afterwards, so a copy is searched.
    cv::Mat work = binary.clone();
    // RETR_LIST also gives the borders of holes, which is what a dark digit on a white card is.
    cv::findContours(work, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Rect> rects;
    for (const auto &c : contours)
        rects.push_back(cv::boundingRect(c));
    std::stable_sort(rects.begin(), rects.end(),
                     [](const cv::Rect &a, const cv::Rect &b) { return a.x < b.x; });
    // The rows for 1 and 8 are empty and so match nothing: both digits set all seven probes and
    // are told apart before the table is searched.
    const std::vector<int> table[10] = {
        {1, 1, 1, 1, 1, 1, 0},
        {},
        {0, 1, 1, 0, 1, 1, 1},
        {0, 1, 0, 1, 1, 1, 1},
        {1, 1, 0, 1, 0, 0, 1},
        {1, 0, 0, 1, 1, 1, 1},
        {1, 0, 1, 1, 1, 1, 1},
        {0, 1, 0, 1, 1, 0, 0},
        {},
        {1, 1, 0, 1, 1, 1, 1},
    };
    for (const auto &r : rects) {
        if (r.width <= wmin || r.width >= wmax || r.height <= hmin || r.height >= hmax)
            continue;
        std::vector<int> f = probes(binary(r));
        std::vector<int> seven(f.begin(), f.begin() + 7);
        // Ink at a centre pixel, or a width under 0.3 of the height, means the solid bar of a 1;
        // otherwise it is an 8.
        if (seven == std::vector<int>(7, 1))
            return (f[7] || f[8] || (double)r.width / r.height < 0.3) ? 1 : 8;
        // A box of fitting size that matches no row is passed over, and the next one to the right
        // is tried.
        for (int d = 0; d <= 9; d++)
            if (table[d] == seven)
                return d;
    }
    return -1;
}

TEST(Render, DigitTourLayoutsReadAtEveryHeading) {
    struct Layout {
        const char *file;
        int digits[4];
    };
    // The digits belong to the headings 0, 90, 180 and 270 in turn; -1 means that none may be
    // read.
    const Layout layouts[] = {
        {ROBOT_SOURCE_DIR "/worlds/digit_tour.json", {4, 1, 9, 6}},
        {ROBOT_SOURCE_DIR "/tests/e2e/digit_tour_tie.json", {2, 5, 8, 8}},
        {ROBOT_SOURCE_DIR "/tests/e2e/digit_tour_none.json", {-1, -1, -1, -1}},
    };
    for (const auto &l : layouts) {
        sim::World w = sim::world_load(l.file);
        for (int k = 0; k < 4; k++) {
            cv::Mat view = sim::render_view(w, {}, {w.start.x, w.start.y, 90.0 * k});
            // Headings 0 and 180 are read with divisor 50, and 90 and 270 with 100, which expects
            // digits of half the size.
            EXPECT_EQ(read_first_digit(view, k % 2 == 0 ? 50 : 100), l.digits[k])
                << l.file << " heading " << k;
        }
    }
}
