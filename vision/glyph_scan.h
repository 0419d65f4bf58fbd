// Digit classifier: reads one printed digit from a small binary image.
#ifndef ROBOT_GLYPH_SCAN_H
#define ROBOT_GLYPH_SCAN_H

#include <opencv2/core.hpp>

// Reads the digit in `roi` (ink is 200 or darker, background lighter) by
// seven stroke probes at a quarter and three quarters of the height and down
// the centre column. Prints a character picture of the image and the probe
// results, then returns the digit 0 to 9, or -1 when it is none of them.
// Only the first byte of each pixel is read; `roi` may be a view into a
// larger image.
int glyph_scan(cv::Mat roi);

#endif
