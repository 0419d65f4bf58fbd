// The recording's file as a whole: its start (name, folder cap, the run's
// header), the frames dropped for its cap, the PNG of a frame, and the
// program's output taken on its way to the terminal.
#ifndef ROBOT_PLATFORM_RECORD_FILE_H
#define ROBOT_PLATFORM_RECORD_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Where a frame's line lies in the file.
struct record_frame_line {
    int64_t offset, length, t_us;
};

int64_t record_clock_ns(void);

// Set by record_file.cpp, kept by record.cpp.
void record_state_start(int fd, const char *path, int64_t cap);
int record_state_fd(void);
const char *record_state_path(void);
int64_t record_state_cap(void);
void record_state_reopened(int fd, int64_t size);
int64_t record_state_start_ns(void);
std::vector<record_frame_line> &record_state_frames(void);

// Rewrites the file with its oldest frames left out (a short line in each
// one's place) until it holds at most three quarters of its cap.
void record_file_drop_frames(void);

// The image as a PNG file's bytes in base64. 0, or -1.
int record_file_png_base64(const uint8_t *pixels, int width, int height, int channels, size_t step,
                           std::string &out);

void record_file_base64(const std::string &in, std::string &out);

// Takes the program's standard output and error through the recorder
// (and, when `echo`, on to their descriptors).
void record_file_take_output(bool echo);

// The replay's start, from record_file.cpp's constructor.
void replay_start(const char *path);

#endif
