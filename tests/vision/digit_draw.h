// Test frames with real digits in them: seven-segment digits drawn with
// OpenCV, the shapes the digit classifier's probes are made to read.
//
// A digit is drawn as filled bars of ink inside its box: top, middle and
// bottom across the whole width, the four verticals `stroke` wide at the
// box's left and right edges, each reaching from its end of the box to the
// far side of the middle bar. A 1 fills its whole box, as a printed 1 fills
// its narrow bounding rectangle.
//
// On the thresholded frame the digit's bounding rectangle (a hole in the
// white background) is its box grown by one pixel on every side.
#ifndef ROBOT_TEST_DIGIT_DRAW_H
#define ROBOT_TEST_DIGIT_DRAW_H

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

// Bars of each digit, in the order top, upper left, upper right, middle,
// lower left, lower right, bottom.
inline const char *digit_draw_bars(int digit) {
    static const char *bars[10] = {"1110111", "0010010", "1011101", "1011011", "0111010",
                                   "1101011", "1101111", "1010010", "1111111", "1111011"};
    return bars[digit];
}

inline void digit_draw(cv::Mat &img, int digit, cv::Rect box, int stroke,
                       cv::Scalar ink = cv::Scalar(0, 0, 0)) {
    if (digit == 1) {
        cv::rectangle(img, box, ink, cv::FILLED);
        return;
    }
    const int x = box.x, y = box.y, w = box.width, h = box.height, t = stroke;
    const int mid = y + h / 2 - t / 2; // top row of the middle bar
    const int upper_h = mid + t - y;   // verticals down to the middle bar's bottom
    const int lower_h = y + h - mid;   // verticals from the middle bar's top
    const cv::Rect segment[7] = {
        {x, y, w, t},                 // top
        {x, y, t, upper_h},           // upper left
        {x + w - t, y, t, upper_h},   // upper right
        {x, mid, w, t},               // middle
        {x, mid, t, lower_h},         // lower left
        {x + w - t, mid, t, lower_h}, // lower right
        {x, y + h - t, w, t},         // bottom
    };
    const char *bars = digit_draw_bars(digit);
    for (int k = 0; k < 7; k++)
        if (bars[k] == '1')
            cv::rectangle(img, segment[k], ink, cv::FILLED);
}

// One digit of a frame: what, where (the box's top-left corner) and at
// which size divisor's expected size.
struct digit_place {
    int digit;
    int x, y;
    int divisor;
};

// The box of a digit of the size the detection expects at `divisor`
// (3600 / divisor by 6400 / divisor); a 1 is two thirds as wide, which
// keeps it inside the detection's size window.
inline cv::Rect digit_box(const digit_place &p) {
    int w = 3600 / p.divisor, h = 6400 / p.divisor;
    if (p.digit == 1)
        w = w * 2 / 3;
    return cv::Rect(p.x, p.y, w, h);
}

// A white 320 x 240 colour frame with the digits in black.
inline cv::Mat digit_frame(const std::vector<digit_place> &places, int width = 320,
                           int height = 240) {
    cv::Mat img(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
    for (const auto &p : places) {
        cv::Rect box = digit_box(p);
        digit_draw(img, p.digit, box, box.height / 9 + 1);
    }
    return img;
}

#endif
