// Digit detection: reads the digits in one camera frame, left to right.
#ifndef ROBOT_NUMBER_DETECT_H
#define ROBOT_NUMBER_DETECT_H

// Takes a frame from the camera into "img/img_input.jpg", thresholds it,
// and reads every blob of digit size (3600 / divisor wide, 6400 / divisor
// high, within a factor of 1.5) with glyph_scan. The digits go into the
// digit store from left to right. Each stage is shown for 200 ms and saved
// under ./img/. Returns the number of digits stored, or -1 when `divisor`
// is below 1 or no frame was had (a frame file that is no JPEG, or declares
// more than 4096 pixels a side, counts as none); the store then holds -1
// everywhere.
int number_detect(int divisor);

// Copies the first four entries of the digit store to out[0] to out[3]
// (-1: empty; all 0 before the first detection).
void number_get(int *out);

// The camera device index of the next detections (0 at start).
void number_set_device(int device);

#endif
