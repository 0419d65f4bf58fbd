#include "request.h"
#include "arduino.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

void request_set_runmode(run_state_t mode, int value1, int value2) {
    static const int16_t codes[] = {CMD_STOP, CMD_STRAIGHT, CMD_ROTATE, CMD_MODE3, CMD_MODE4};
    int m = (int)mode;
    command_data_t message;
    message.command = (m >= 0 && m <= 4) ? codes[m] : (int16_t)CMD_STOP;
    // Values beyond 16 bits go out cut to their low 16 bits.
    message.value1 = (int16_t)(uint16_t)(unsigned int)value1;
    message.value2 = (int16_t)(uint16_t)(unsigned int)value2;
    arduino_send(message);
}

void request_stop_and_exit(const char *why) {
    request_set_runmode(RUN_STOP, 0, 0);
    fprintf(stderr, "%s\n", why);
    exit(-1);
}

// time() of the first query in the current row of unanswered ones, or -1
// while the controller answers.
static time_t request_silent_since = -1;

// A controller that answers nothing for REQUEST_SILENCE_S seconds is taken
// as lost: the wheels would otherwise run on with nobody watching them, so
// the stop is sent (it may still get through) and the process ends for its
// supervisor to restart it.
static void request_count_answer(int answered) {
    if (answered) {
        request_silent_since = -1;
        return;
    }
    time_t now = time(NULL);
    // A clock set back starts the row again rather than stretching it.
    if (request_silent_since < 0 || now < request_silent_since)
        request_silent_since = now;
    if (now - request_silent_since < REQUEST_SILENCE_S)
        return;
    char why[64];
    snprintf(why, sizeof why, "Arduino answered no query for %d s: stop sent, ending",
             REQUEST_SILENCE_S);
    request_stop_and_exit(why);
}

// Whatever whole frame is waiting 50 ms after the query counts as its answer;
// a late answer to an earlier query is dropped first.
static int request_query(int16_t code, command_data_t *answer) {
    arduino_clear();
    command_data_t query = {code, 0, 0};
    arduino_send(query);
    usleep(50000);
    int result = arduino_receive(answer);
    request_count_answer(result == 0);
    return result;
}

int request_get_runmode(run_state_t *mode, int *value1, int *value2) {
    command_data_t answer;
    if (request_query(CMD_GET_RUNMODE, &answer) != 0)
        return -1;
    switch (answer.command) {
    case CMD_STRAIGHT:
        *mode = RUN_STRAIGHT;
        break;
    case CMD_ROTATE:
        *mode = RUN_ROTATE;
        break;
    case CMD_MODE3:
        *mode = RUN_MODE3;
        break;
    default:
        *mode = RUN_STOP;
        break;
    }
    *value1 = answer.value1;
    *value2 = answer.value2;
    return 0;
}

int request_get_dist(int *dist1, int *dist2) {
    command_data_t answer;
    if (request_query(CMD_GET_DIST, &answer) != 0)
        return -1;
    *dist1 = answer.command;
    *dist2 = answer.value1;
    return 0;
}

int request_get_batt(double *volts) {
    command_data_t answer;
    if (request_query(CMD_GET_BATT, &answer) != 0)
        return -1;
    *volts = answer.command / 100.0;
    return 0;
}
