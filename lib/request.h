// Requests to the motor controller: one run-mode command, three queries.
#ifndef ROBOT_REQUEST_H
#define ROBOT_REQUEST_H

#define REQUEST_SILENCE_S 3

// Held in an int, so that every int a caller gives is a value of the type
// (-1 and 7 are sent as stop).
typedef enum : int {
    RUN_STOP = 0,
    RUN_STRAIGHT = 1,
    RUN_ROTATE = 2,
    RUN_MODE3 = 3,
    RUN_MODE4 = 4,
} run_state_t;

// Sends the command of `mode` (speed and distance in cm, or speed and angle
// in degrees); reads no answer.
void request_set_runmode(run_state_t mode, int value1, int value2);
// Each query returns 0 with its answer stored, or -1 with the out-parameters
// untouched when no whole answer arrived within 50 ms.
//
// A controller that has answered no query for REQUEST_SILENCE_S seconds in a
// row is lost: the query that finds this sends the stop command, writes one
// line on standard error and ends the process with exit status -1 (255).
// The seconds are those of time(), so the silence that ends a program lasts
// more than REQUEST_SILENCE_S - 1 and at most REQUEST_SILENCE_S seconds plus
// one query. A moving controller still answers its status queries, so the
// length of a motion does not count.
int request_get_runmode(run_state_t *mode, int *value1, int *value2);
int request_get_dist(int *dist1, int *dist2);
int request_get_batt(double *volts);

// For a robot that has lost what supervises it: sends the stop command,
// writes `why` as one line on standard error and ends the process with
// exit status -1 (255), for its service unit to start it again.
void request_stop_and_exit(const char *why);

#endif
