// The image codecs of the simulator, written with zlib and libjpeg alone:
// robot-sim writes its PNG files (the camera's frames, the field's plot)
// with them, and a camera program's sim build reads those frames and
// writes and reads back its JPEG files. They stand in for OpenCV's image
// codecs (and, in the sim builds, its capture: capture.cpp), whose
// libraries would cost far more to load than a run takes.
// JPEG goes through the libjpeg that OpenCV uses, with OpenCV's settings, so
// the files and their pixels are the same as OpenCV's.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>

// Writes an 8-bit image of 1 (grey) or 3 (BGR) channels as PNG; false when
// it cannot.
bool sim_image_write_png(const std::string &path, const cv::Mat &img);

// Reads a PNG (8 bits per sample, grey, grey and alpha, RGB or RGBA, not
// interlaced) as a BGR image. False when the file is none of these.
bool sim_image_read_png(const std::string &path, cv::Mat &out);

// Writes an 8-bit grey or BGR image as JPEG (quality 95) when the path ends
// in .jpg or .jpeg (any case). False for any other name or a failed write.
bool sim_image_write(const std::string &path, const cv::Mat &img);

// Decodes JPEG or PNG bytes: BGR when `color`, grey otherwise (a colour PNG's
// grey is cvtColor's, which may round otherwise than OpenCV's PNG reader).
// An empty image when the bytes are neither.
cv::Mat sim_image_decode(const unsigned char *data, size_t size, bool color);
