// A fake camera for the unit tests: still frame files behind device
// indices, opened through OpenCV's own capture as the real camera is.
#ifndef ROBOT_FAKE_CAMERA_H
#define ROBOT_FAKE_CAMERA_H

#include <string>
#include <vector>

// Nothing behind any device index; no opens counted; not dry.
void fake_camera_reset();

// The frames camera `device` delivers: each open takes the next file; once
// they run out the last one repeats. A file name holding %02d is a pattern:
// that open delivers the files 00, 01, ... one after the other. A device index without files does
// not open.
void fake_camera_set_files(const std::vector<std::string> &files, int device = 0);

// A dry camera opens but delivers no frame.
void fake_camera_set_dry(bool dry);

// Device indices asked for, one per open tried, in order.
const std::vector<int> &fake_camera_opened();

#endif
