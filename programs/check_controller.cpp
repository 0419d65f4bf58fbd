// The motor controller: its answers to the battery and status queries, the
// wait after its port opened, and with --move one motion forth and back.
#include "arduino.h"
#include "check.h"
#include "devices/controller.h"
#include "platform_config.h"
#include "request.h"
#include "settings.h"
#include "wiring.h"

#include <math.h>
#include <string.h>
#include <unistd.h>

static const char *check_mode_name(run_state_t mode) {
    static const char *const names[] = {"stop", "straight", "rotate", "mode 3", "mode 4"};
    return mode >= RUN_STOP && mode <= RUN_MODE4 ? names[mode] : "?";
}

static std::string check_silent_fix(void) {
    return check_format("check that the controller's firmware runs and answers at %d baud, and "
                        "that no mission program or robot@ service uses the link meanwhile",
                        CONTROLLER_BAUD);
}

// A board that restarts when its port opens answers only once its boot
// loader has ended. Asks every 100 ms until it answers (at most 5 s after
// the open) and, when the wait in force is too short, says the one to set.
// The time of the query answered is the wait in force plus the clock's time
// since arduino_open returned, never less than the steps (see
// check_ranging_ms). The queries go past the requests' silence rule, which
// would end the check at 3 s.
static void check_controller_wakes(void) {
    int wait_ms = 0;
    if (settings_get_number("ROBOT_ARDUINO_WAIT_MS", ROBOT_ARDUINO_WAIT_MS, &wait_ms) != 0)
        return;
    for (int after = wait_ms; after <= 5000; after += 100) {
        int elapsed = wait_ms + (int)(millis() - check_link_waited_at());
        command_data_t answer, query = {CMD_GET_BATT, 0, 0};
        arduino_clear();
        arduino_send(query);
        usleep(50000);
        if (arduino_receive(&answer) == 0) {
            int ms = elapsed > after ? elapsed : after;
            if (after > wait_ms)
                check_report(false, "motor controller",
                             check_format("answers only %.1f s after its port opened "
                                          "(ROBOT_ARDUINO_WAIT_MS %d)",
                                          ms / 1000.0, wait_ms),
                             check_format("it restarts when its port opens: set "
                                          "ROBOT_ARDUINO_WAIT_MS=%d in /etc/default/robot",
                                          (ms + 499) / 100 * 100));
            return;
        }
        usleep(50000);
    }
}

// One query asked directly: 1 when a frame that fits came back, 0 for one
// that does not (`*why` says how), -1 for none within 50 ms.
static int check_ask(int16_t code, command_data_t *answer, const char **why) {
    command_data_t query = {code, 0, 0};
    arduino_clear();
    arduino_send(query);
    usleep(50000);
    serial_data_t frame;
    if (arduino_read(&frame) != 0)
        return -1;
    *answer = arduino_decode2(arduino_decode1(frame));
    return arduino_answer_fits(code, frame, why) == 0 ? 1 : 0;
}

// What makes a controller's port answer with frames the controller does not
// send.
static std::string check_misfit_fix(const char *why) {
    if (strcmp(why, "the query sent back") == 0)
        return "something on this port echoes what it is sent (an adapter with its receive and "
               "send lines joined, a board without the controller's firmware): check that "
               "ROBOT_SERIAL_DEVICE is the controller (ls -l /dev/serial/by-id) and that its "
               "firmware is loaded";
    return check_format("another device on this port, or one that talks at another baud rate "
                        "than %d: check that ROBOT_SERIAL_DEVICE is the controller (ls -l "
                        "/dev/serial/by-id) and the baud rate of its firmware",
                        CONTROLLER_BAUD);
}

// Two rounds of the battery and the status query: the controller passes
// only when all four answers fit and the two batteries agree within
// CHECK_BATTERY_TOLERANCE volts (a line at a wrong baud rate or with noise
// on it gives frames that change from one answer to the next).
#define CHECK_BATTERY_TOLERANCE 0.5

static bool check_answers_fit(const char *query, int got, command_data_t a, const char *why) {
    if (got == 1)
        return true;
    if (got < 0)
        check_report(false, "motor controller",
                     check_format("no answer to the %s query within 50 ms", query),
                     check_silent_fix());
    else
        check_report(false, "motor controller",
                     check_format("the %s query answered %d %d %d: %s", query, a.command, a.value1,
                                  a.value2, why),
                     check_misfit_fix(why));
    return false;
}

// Whether the controller's answers were believed: --move drives only then.
static bool check_controller_believed;

static void check_controller_answers(void) {
    command_data_t batt[2], status[2];
    const char *why = "";
    for (int round = 0; round < 2; round++) {
        int got = check_ask(CMD_GET_BATT, &batt[round], &why);
        bool fits = check_answers_fit("battery", got, batt[round], why);
        got = check_ask(CMD_GET_RUNMODE, &status[round], &why);
        fits = check_answers_fit("status", got, status[round], why) && fits;
        if (!fits)
            return;
    }
    double volts = batt[0].command / 100.0, again = batt[1].command / 100.0;
    if (fabs(volts - again) > CHECK_BATTERY_TOLERANCE) {
        check_report(
            false, "motor controller",
            check_format("battery %.2f V, then %.2f V: answers that do not agree", volts, again),
            check_misfit_fix(""));
        return;
    }
    run_state_t mode = status[1].command == CMD_STRAIGHT ? RUN_STRAIGHT
                       : status[1].command == CMD_ROTATE ? RUN_ROTATE
                       : status[1].command == CMD_MODE3  ? RUN_MODE3
                                                         : RUN_STOP;
    check_controller_believed = true;
    check_report(true, "motor controller", check_format("battery %.2f V", again));
    check_report(true, "motor controller",
                 check_format("status %s (%d, %d)", check_mode_name(mode), status[1].value1,
                              status[1].value2));
}

void check_controller(void) {
    if (!check_link_opened()) {
        check_report(false, "motor controller", "not asked: the serial device did not open",
                     "see the serial device line above");
        return;
    }
    check_controller_wakes();
    check_controller_answers();
    arduino_stop_sure();
    check_report(true, "motor controller", "stop sent");
}

// Polls the status until the motion has ended; false when it does not
// within about 10 s.
static bool check_motion_ends(void) {
    for (int i = 0; i < 200; i++) {
        run_state_t mode = RUN_STRAIGHT;
        int value1, value2;
        if (request_get_runmode(&mode, &value1, &value2) == 0 && mode == RUN_STOP)
            return true;
    }
    return false;
}

void check_move(void) {
    if (!check_link_opened()) {
        check_report(false, "move", "not tried: the serial device did not open",
                     "see the serial device line above");
        return;
    }
    if (!check_controller_believed) {
        check_report(false, "move", "not tried: the controller's answers were not believed",
                     "see the motor controller lines above");
        return;
    }
    arduino_stop_on_signal();
    request_set_runmode(RUN_STRAIGHT, 15, 10);
    bool forward = check_motion_ends();
    request_set_runmode(RUN_STRAIGHT, 15, -10);
    bool back = forward && check_motion_ends();
    arduino_stop_sure();
    if (forward && back)
        check_report(true, "move", "10 cm forward and back, then stopped");
    else
        check_report(false, "move", "the controller did not report the end of a motion; stop sent",
                     "lift the robot and check the motors, their power and the controller");
}
