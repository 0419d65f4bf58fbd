// The camera's view in the guest: vivid's video output looped to its
// capture node (/dev/video0), so that a program's V4L2 capture gets the
// frame the world's camera sees at the robot's heading.
#pragma once

// Sets vivid up for the loop (both ends on HDMI at 640x480, the output
// taking 320x240 BGR24 and scaling it up, the capture scaling down to what
// the program asks for, no text over the picture)
// and shows view 0. DIR holds view_0.ppm to view_3.ppm (320x240, from
// vm_world_views). Returns 0, or -1 with the reason on standard error.
int camera_loop_open(const char *dir);

// Shows the view of quarter heading QUARTER (0 to 3) from the next frame on.
void camera_loop_show(int quarter);
