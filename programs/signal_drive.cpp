// signal_drive: the recognition peer starts and stops the robot. Once the
// peer has connected the robot drives straight ahead; every '1' sends a new
// straight run, every '2' stops it, any other signal changes nothing.
#include "arduino.h"
#include "io.h"
#include "request.h"
#include "settings.h"
#include "signal_link.h"
#include "uss.h"

#include <stdio.h>
#include <unistd.h>

// Both front rangers are tried; the program needs at least one of them.
static int signal_drive_open_rangers(void) {
    int left = uss_open_l();
    if (left != 0)
        puts(" left uss open faild !!");
    int right = uss_open_r();
    if (right != 0)
        puts(" right uss open faild !!");
    return (left != 0 && right != 0) ? -1 : 0;
}

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ); // each line goes out whole, also into a pipe
    if (settings_check() != 0)
        return -1;
    if (arduino_open() != 0)
        return -1;
    arduino_stop_on_signal();
    if (io_open() != 0)
        return -1;
    if (signal_drive_open_rangers() != 0)
        return -1;
    if (com_recv_set() != 0)
        return -1;

    request_set_runmode(RUN_STRAIGHT, 30, 300);
    run_state_t state = RUN_STOP;
    int value1 = 0, value2 = 0;
    for (;;) {
        // The readings are not used; they and their pauses pace the cycle.
        uss_get_l();
        usleep(100000);
        uss_get_r();
        usleep(100000);
        int code = com_recv_get();
        if (com_recv_peer_gone())
            request_stop_and_exit("recognition peer hung up: stop sent, ending");
        printf("%d", code);
        if (code == '1')
            request_set_runmode(RUN_STRAIGHT, 30, 300);
        else if (code == '2')
            request_set_runmode(RUN_STOP, 0, 0);
        request_get_runmode(&state, &value1, &value2);
    }
}
