// Requests to the motor controller: one run-mode command, three queries.
#ifndef ROBOT_REQUEST_H
#define ROBOT_REQUEST_H

#define REQUEST_SILENCE_S 3
#define REQUEST_GAP_WINDOW 12
#define REQUEST_GAP_LIMIT 8
#define REQUEST_RUNS_UNSEEN 3
#define REQUEST_MISFIT_WINDOW 20
#define REQUEST_MISFIT_LIMIT 4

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
// in degrees); reads no answer. While the link is in doubt (its last query
// went unanswered) a run other than the stop goes out only after a stop and
// a status query that is answered again.
void request_set_runmode(run_state_t mode, int value1, int value2);
// Each query returns 0 with its answer stored, or -1 with the out-parameters
// untouched when no whole answer arrived within 50 ms. Whatever frame is
// waiting is the answer that is stored.
//
// For the link's health only a frame that fits its query counts as an
// answer (arduino_answer_fits); one that does not is no answer. The
// controller is lost, and the query that finds this sends the stop
// (arduino_stop_sure), writes one line on standard error and ends the
// process with exit status -1 (255), when
// - it has answered no query for REQUEST_SILENCE_S seconds in a row. The
//   seconds are those of time(), so the silence lasts more than
//   REQUEST_SILENCE_S - 1 and at most REQUEST_SILENCE_S seconds plus one
//   query. A moving controller still answers its status queries, so the
//   length of a motion does not count;
// - REQUEST_GAP_LIMIT of its last REQUEST_GAP_WINDOW answers each came
//   after a query that went unanswered: answers that keep coming, but with
//   gaps between them (late, only every second one, every other one
//   garbled), are too few to steer by;
// - REQUEST_MISFIT_LIMIT of its last REQUEST_MISFIT_WINDOW queries got an
//   answer that did not fit (every answer garbled, another device, a wrong
//   baud rate): the ones that fit cannot be believed either;
// - its first status after each of REQUEST_RUNS_UNSEEN straights or turns
//   in a row (each with a speed and a distance or angle other than 0) did
//   not report that run under way: answers of long before, or every
//   command lost.
int request_get_runmode(run_state_t *mode, int *value1, int *value2);
int request_get_dist(int *dist1, int *dist2);
int request_get_batt(double *volts);

// For a robot that has lost what supervises it: makes sure of the stop
// (arduino_stop_sure), writes `why` as one line on standard error and ends the process with
// exit status -1 (255), for its service unit to start it again.
void request_stop_and_exit(const char *why);

#endif
