// Requests to the motor controller: one run-mode command, three queries.
#ifndef ROBOT_REQUEST_H
#define ROBOT_REQUEST_H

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
int request_get_runmode(run_state_t *mode, int *value1, int *value2);
int request_get_dist(int *dist1, int *dist2);
int request_get_batt(double *volts);

#endif
