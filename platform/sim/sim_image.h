// The image files of a camera program's sim build: the frames robot-sim
// renders (PNG) and the JPEG files the program writes and reads back. They
// stand in for OpenCV's image codecs and capture there (capture.cpp), whose
// libraries would cost the program far more to load than a run takes.
// JPEG goes through the libjpeg that OpenCV uses, with OpenCV's settings, so
// the files and their pixels are the same as OpenCV's.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>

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
