// robot-check: what of the robot works, one line per check, and for each
// that does not, the one thing to do about it. It opens every device the
// mission programs use, in their order, through the same modules and
// backend, so a ✓ here means the programs will find the device too. The
// wheels move only with --move.
//
//   robot-check [--json] [--move] [--upload]
//
// Exit status 0 when every check passed, 1 when one failed, 2 for a
// command line it cannot use.
#include "check.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    bool json = false, move = false, upload = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--json") == 0)
            json = true;
        else if (strcmp(argv[i], "--move") == 0)
            move = true;
        else if (strcmp(argv[i], "--upload") == 0)
            upload = true;
        else {
            fprintf(stderr, "usage: robot-check [--json] [--move] [--upload]\n");
            return 2;
        }
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    check_report_json(json);
    check_all_settings();
    check_devices();
    check_controller();
    check_switches();
    check_rangers();
    check_camera();
    check_network();
    check_upload(upload);
    if (move)
        check_move();
    if (json)
        check_print_json();
    return check_all_passed() ? 0 : 1;
}
