#include "request.h"
#include "arduino.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void request_settle_doubt(void);
static void request_note_run(command_data_t run);

void request_set_runmode(run_state_t mode, int value1, int value2) {
    static const int16_t codes[] = {CMD_STOP, CMD_STRAIGHT, CMD_ROTATE, CMD_MODE3, CMD_MODE4};
    int m = (int)mode;
    command_data_t message;
    message.command = (m >= 0 && m <= 4) ? codes[m] : (int16_t)CMD_STOP;
    // Values beyond 16 bits go out cut to their low 16 bits.
    message.value1 = (int16_t)(uint16_t)(unsigned int)value1;
    message.value2 = (int16_t)(uint16_t)(unsigned int)value2;
    if (message.command != CMD_STOP)
        request_settle_doubt();
    request_note_run(message);
    arduino_send(message);
}

void request_stop_and_exit(const char *why) {
    arduino_stop_sure();
    fprintf(stderr, "%s\n", why);
    exit(-1);
}

// What is known of the current link's answers, afresh with each link
// opened. A query is answered when a frame that fits it is waiting 50 ms
// after it; a frame that does not fit counts as no answer.
static unsigned request_link;
// time() of the first query in the current row of unanswered ones, or -1
// while the controller answers.
static time_t request_silent_since = -1;
// The last frame in the row that did not fit, and why.
static bool request_misfit_seen;
static command_data_t request_misfit;
static int16_t request_misfit_query;
static const char *request_misfit_why;
// Whether the last query went unanswered: the link is in doubt.
static bool request_missed_last;
// The code of the run sent last, until a status has answered after it (0:
// none waiting), and the runs in a row whose first status did not report
// them.
static int16_t request_run_sent;
static int request_runs_unseen;
// One bit for each of the last REQUEST_GAP_WINDOW answers: set when it came
// after a query that went unanswered.
static unsigned request_gaps;
// One bit for each of the last REQUEST_MISFIT_WINDOW queries: set when its
// answer did not fit.
static unsigned request_misfits;

static void request_new_link(void) {
    request_link = arduino_opened();
    request_silent_since = -1;
    request_misfit_seen = false;
    request_missed_last = false;
    request_gaps = 0;
    request_misfits = 0;
    request_run_sent = 0;
    request_runs_unseen = 0;
}

static const char *request_query_name(int16_t code) {
    return code == CMD_GET_RUNMODE ? "status" : code == CMD_GET_DIST ? "distance" : "battery";
}

// A controller that answers nothing that fits for REQUEST_SILENCE_S seconds
// is taken as lost: the wheels would otherwise run on with nobody watching
// them, so the stop is sent (it may still get through) and the process ends
// for its supervisor to restart it.
static void request_count_miss(void) {
    request_missed_last = true;
    time_t now = time(NULL);
    // A clock set back starts the row again rather than stretching it.
    if (request_silent_since < 0 || now < request_silent_since)
        request_silent_since = now;
    if (now - request_silent_since < REQUEST_SILENCE_S)
        return;
    char why[160];
    if (request_misfit_seen)
        snprintf(why, sizeof why,
                 "Arduino's answers fit no query for %d s (the last: %d %d %d to the %s query, "
                 "%s): stop sent, ending",
                 REQUEST_SILENCE_S, request_misfit.command, request_misfit.value1,
                 request_misfit.value2, request_query_name(request_misfit_query),
                 request_misfit_why);
    else
        snprintf(why, sizeof why, "Arduino answered no query for %d s: stop sent, ending",
                 REQUEST_SILENCE_S);
    request_stop_and_exit(why);
}

static int request_bits(unsigned bits) {
    int n = 0;
    for (; bits; bits >>= 1)
        n += (int)(bits & 1u);
    return n;
}

// Answers that keep coming but with gaps between them are too few to steer
// by: when REQUEST_GAP_LIMIT of the last REQUEST_GAP_WINDOW answers each
// came after an unanswered query, the controller is lost as well.
static void request_count_answer(void) {
    request_gaps =
        ((request_gaps << 1) | (request_missed_last ? 1u : 0u)) & ((1u << REQUEST_GAP_WINDOW) - 1);
    request_silent_since = -1;
    request_misfit_seen = false;
    request_missed_last = false;
    if (request_bits(request_gaps) < REQUEST_GAP_LIMIT)
        return;
    char why[160];
    snprintf(why, sizeof why,
             "Arduino answers too few queries (%d of its last %d answers came after one that "
             "went unanswered): stop sent, ending",
             REQUEST_GAP_LIMIT, REQUEST_GAP_WINDOW);
    request_stop_and_exit(why);
}

// A straight or turn that moves at all lasts longer than a status query: a
// fresh status after it reports it under way. A controller whose first
// status after each of REQUEST_RUNS_UNSEEN runs in a row reports something
// else (answers of long before, every command lost) cannot be steered.
static void request_note_run(command_data_t run) {
    bool moves = (run.command == CMD_STRAIGHT || run.command == CMD_ROTATE) && run.value1 != 0 &&
                 run.value2 != 0;
    request_run_sent = moves ? run.command : 0;
}

static void request_check_run_seen(int16_t status) {
    if (request_run_sent == 0)
        return;
    request_runs_unseen = status == request_run_sent ? 0 : request_runs_unseen + 1;
    request_run_sent = 0;
    if (request_runs_unseen < REQUEST_RUNS_UNSEEN)
        return;
    char why[160];
    snprintf(why, sizeof why,
             "Arduino's status did not report the run just sent, %d runs in a row: stop sent, "
             "ending",
             REQUEST_RUNS_UNSEEN);
    request_stop_and_exit(why);
}

// A healthy line garbles about one answer in two thousand: a controller
// that sends REQUEST_MISFIT_LIMIT of its last REQUEST_MISFIT_WINDOW answers
// unfitting (every answer garbled, another device, a wrong baud rate) gives
// values nobody can steer by, even where the others fit.
static void request_count_misfit(bool misfit) {
    request_misfits =
        ((request_misfits << 1) | (misfit ? 1u : 0u)) & ((1u << REQUEST_MISFIT_WINDOW) - 1);
    if (!misfit || request_bits(request_misfits) < REQUEST_MISFIT_LIMIT)
        return;
    char why[200];
    snprintf(why, sizeof why,
             "Arduino's answers do not fit their queries too often (%d of the last %d, the last: "
             "%d %d %d to the %s query, %s): stop sent, ending",
             REQUEST_MISFIT_LIMIT, REQUEST_MISFIT_WINDOW, request_misfit.command,
             request_misfit.value1, request_misfit.value2, request_query_name(request_misfit_query),
             request_misfit_why);
    request_stop_and_exit(why);
}

// Whatever whole frame is waiting 50 ms after the query is its answer; a
// late answer to an earlier query is dropped first.
static int request_query(int16_t code, command_data_t *answer) {
    if (request_link != arduino_opened())
        request_new_link();
    arduino_clear();
    command_data_t query = {code, 0, 0};
    arduino_send(query);
    usleep(50000);
    serial_data_t frame;
    if (arduino_read(&frame) != 0) {
        request_count_misfit(false);
        request_count_miss();
        return -1;
    }
    *answer = arduino_decode2(arduino_decode1(frame));
    const char *why;
    if (arduino_answer_fits(code, frame, &why) != 0) {
        request_misfit_seen = true;
        request_misfit = *answer;
        request_misfit_query = code;
        request_misfit_why = why;
        request_count_misfit(true);
        request_count_miss();
    } else {
        request_count_misfit(false);
        request_count_answer();
        if (code == CMD_GET_RUNMODE)
            request_check_run_seen(answer->command);
    }
    return 0;
}

// A new run while the link is in doubt would drive with nobody sure to be
// heard: the wheels are stopped and the status asked until an answer fits
// (or the silence rule ends the process), then the run goes out.
static void request_settle_doubt(void) {
    if (request_link != arduino_opened())
        request_new_link();
    if (!request_missed_last)
        return;
    command_data_t stop = {CMD_STOP, 0, 0}, answer;
    arduino_send(stop);
    request_note_run(stop);
    while (request_missed_last)
        request_query(CMD_GET_RUNMODE, &answer);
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
