// Camera capture: one still picture from a camera into an image file.
#ifndef ROBOT_GRAB_FRAME_H
#define ROBOT_GRAB_FRAME_H

// Opens camera `device`, asks it for `width` x `height`, reads one frame and
// writes it to `path` (the format follows the extension). The camera is
// closed again before the call returns. Returns 0 when the frame was
// written, -1 when the camera would not open, gave no frame or the write
// failed. Prints nothing on standard output; the first failure of each of
// the three kinds in a process is told on standard error as one line:
// "camera: not opened", "camera: no frame read", "PATH: frame not
// written".
int grab_frame(const char *path, int device, int width, int height);

#endif
