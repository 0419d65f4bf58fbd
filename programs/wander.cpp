// patrol and roam: drive straight, and whenever something lies ahead (a
// front ranger reading 65 cm or less, or no echo) or the first switch reads
// 0, stop, wait a second and turn away by a random 90 to 180 degrees.
// Built twice from this source: patrol (WANDER_BALANCE=1) also turns away
// when the left and right readings are out of balance; roam does not.
#include "arduino.h"
#include "io.h"
#include "request.h"
#include "settings.h"
#include "uss.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#ifndef WANDER_BALANCE
#define WANDER_BALANCE 0
#endif

static bool wander_clear(int uss_l, int uss_r) {
    if (!(uss_r > 65) || !(uss_l > 65))
        return false;
    // Not the absolute difference: a left reading below the right one fails.
    if (WANDER_BALANCE && !(uss_l - uss_r >= 0 && uss_l - uss_r <= 50))
        return false;
    return true;
}

static int wander_angle(void) {
    int k = (int)((double)rand() * 91.0 * (1.0 / 2147483648.0));
    return (rand() % 2 != 0) ? 90 + k : -90 - k;
}

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ); // each line goes out whole, also into a pipe
    if (settings_check() != 0)
        return -1;
    srand((unsigned int)time(NULL));
    if (arduino_open() != 0)
        return -1;
    arduino_stop_on_signal();
    if (io_open() != 0)
        return -1;
    if (uss_open_l() != 0) {
        puts(" left uss open faild !!");
        if (uss_open_r() != 0) {
            puts(" right uss open faild !!");
            return -1;
        }
    } else if (uss_open_r() != 0) {
        puts(" right uss open faild !!");
    }

    run_state_t state;
    int value1 = 0, value2 = 0;
    for (;;) {
        request_set_runmode(RUN_STRAIGHT, 30, 300);
        // Under way until the controller reports its end: a query that gets
        // no answer must not pass for that end and send the next run blind.
        state = RUN_STRAIGHT;
        for (;;) {
            request_get_runmode(&state, &value1, &value2);
            if (state == RUN_STOP)
                break; // the run of 300 ended by itself: start the next one
            int uss_l = uss_get_l();
            usleep(100000);
            int uss_r = uss_get_r();
            usleep(100000);
            printf("uss_l = %6ld, uss_r = %6ld\n", (long)uss_l, (long)uss_r);
            if (wander_clear(uss_l, uss_r)) {
                int sw_f, sw_2, sw_3;
                io_get_sw(&sw_f, &sw_2, &sw_3);
                printf("sw_f = %d\n", sw_f);
                if (sw_f != 0)
                    continue;
            }
            request_set_runmode(RUN_STOP, 0, 0);
            usleep(1000000);
            request_set_runmode(RUN_ROTATE, 30, wander_angle());
            do {
                request_get_runmode(&state, &value1, &value2);
            } while (state != RUN_STOP);
            break;
        }
    }
}
