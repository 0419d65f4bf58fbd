// Wall alignment: brings the robot to a given distance from the wall ahead,
// seen through the left and right rangers, and squares it up to the wall.
#ifndef ROBOT_DIRECTION_H
#define ROBOT_DIRECTION_H

// Status queries one motion may take before the wait for the controller's
// stop gives up. Each query costs at least 51 ms (50 ms for the answer and
// a 1 ms pause), so 600 queries are at least 30 s: ample for the longest
// motion sent here, 50 cm straight at speed 15 or a 10 degree turn at
// speed 5, while a controller that never reports the stop cannot hold the
// robot for ever.
#define DIRECTION_WAIT_QUERIES 600

// Target > 0: first reach that distance (cm), then square up; target <= 0:
// only square up. Returns 0 once square to the wall; -1 after 16 passes
// without that, or when a motion did not end within DIRECTION_WAIT_QUERIES
// (the stop command is sent first). A controller that stops answering ends
// the process (request.h).
// The controller link and the left and right rangers must be open.
int direction_correct(int target);

#endif
