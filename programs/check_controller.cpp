// The motor controller: its answers to the battery and status queries, the
// wait after its port opened, and with --move one motion forth and back.
#include "arduino.h"
#include "check.h"
#include "devices/controller.h"
#include "platform_config.h"
#include "request.h"
#include "settings.h"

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
// loader has ended. Asks until it answers (at most 5 s after the open) and,
// when the wait in force is too short, says the one to set. The queries go
// past the requests' silence rule, which would end the check at 3 s.
static void check_controller_wakes(void) {
    int wait_ms = 0;
    if (settings_get_number("ROBOT_ARDUINO_WAIT_MS", ROBOT_ARDUINO_WAIT_MS, &wait_ms) != 0)
        return;
    for (int after = wait_ms; after <= 5000; after += 100) {
        command_data_t answer, query = {CMD_GET_BATT, 0, 0};
        arduino_clear();
        arduino_send(query);
        usleep(50000);
        if (arduino_receive(&answer) == 0) {
            if (after > wait_ms)
                check_report(false, "motor controller",
                             check_format("answers only %.1f s after its port opened "
                                          "(ROBOT_ARDUINO_WAIT_MS %d)",
                                          after / 1000.0, wait_ms),
                             check_format("it restarts when its port opens: set "
                                          "ROBOT_ARDUINO_WAIT_MS=%d in /etc/default/robot",
                                          (after + 499) / 100 * 100));
            return;
        }
        usleep(50000);
    }
}

void check_controller(void) {
    if (!check_link_opened()) {
        check_report(false, "motor controller", "not asked: the serial device did not open",
                     "see the serial device line above");
        return;
    }
    check_controller_wakes();
    double volts;
    if (request_get_batt(&volts) == 0)
        check_report(true, "motor controller", check_format("battery %.2f V", volts));
    else
        check_report(false, "motor controller", "no answer to the battery query within 50 ms",
                     check_silent_fix());
    run_state_t mode;
    int value1, value2;
    if (request_get_runmode(&mode, &value1, &value2) == 0)
        check_report(true, "motor controller",
                     check_format("status %s (%d, %d)", check_mode_name(mode), value1, value2));
    else
        check_report(false, "motor controller", "no answer to the status query within 50 ms",
                     check_silent_fix());
    request_set_runmode(RUN_STOP, 0, 0);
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
    arduino_stop_on_signal();
    request_set_runmode(RUN_STRAIGHT, 15, 10);
    bool forward = check_motion_ends();
    request_set_runmode(RUN_STRAIGHT, 15, -10);
    bool back = forward && check_motion_ends();
    request_set_runmode(RUN_STOP, 0, 0);
    if (forward && back)
        check_report(true, "move", "10 cm forward and back, then stopped");
    else
        check_report(false, "move", "the controller did not report the end of a motion; stop sent",
                     "lift the robot and check the motors, their power and the controller");
}
