// Between the sim backend and its camera seam.
#ifndef ROBOT_SIM_CAMERA_H
#define ROBOT_SIM_CAMERA_H

#include <stddef.h>

// Asks robot-sim to render what camera `device` sees; the frame file's path
// goes to `path`. Returns 0, or -1 without a simulator or camera.
int sim_camera_frame(int device, char *path, size_t size);

// Whether the program runs under robot-sim.
int sim_camera_simulated(void);

// Sleeps `us` microseconds of simulated time (a stage window's pause).
void sim_camera_pause(long us);

#endif
