// fetch_mission: turn until the recognition peer sees a ball, drive to it
// until the first switch reports it taken in, turn until the peer sees the
// colour cone, drive to it, and wait there until both back rangers read more
// than 60 cm (the ball has been taken away); then start over. Obstacles
// ahead are stepped around; a battery below 4.0 V stops the robot until a
// reading of at least 5.0 V comes in.
#include "arduino.h"
#include "io.h"
#include "request.h"
#include "settings.h"
#include "signal_link.h"
#include "uss.h"

#include <stdio.h>
#include <unistd.h>

enum {
    MODE_BALL_SEARCH = 0,
    MODE_BALL_APPROACH = 1,
    MODE_AVOID = 2,
    MODE_STOP = 3,
    MODE_CONE_SEARCH = 4,
    MODE_CONE_APPROACH = 5,
    MODE_STANDBY = 6,
};

// The main function's locals that outlive one mode.
typedef struct {
    run_state_t state;
    int value1, value2;
    double batt;
    int balls;          // taken in since the last standby
    unsigned int marks; // standby progress marks over the whole run
} fetch_mission_data_t;

// A ranger without a reading (-1) is never an obstacle here.
static bool fetch_mission_obstacle(int reading) {
    return reading != -1 && reading <= 65;
}

// The peer's next signal. A robot whose operator link is gone must not
// drive on by itself.
static int fetch_mission_signal(void) {
    int code = com_recv_get();
    if (com_recv_peer_gone())
        request_stop_and_exit("recognition peer hung up: stop sent, ending");
    return code;
}

static void fetch_mission_stop(void) {
    request_set_runmode(RUN_STOP, 0, 0);
}

// Waits for the motion just sent: a query without an answer is no report
// of its end.
static void fetch_mission_poll(fetch_mission_data_t *d) {
    d->state = RUN_STRAIGHT;
    do {
        request_get_runmode(&d->state, &d->value1, &d->value2);
    } while (d->state != RUN_STOP);
}

static int fetch_mission_emergency_stop(void) {
    fetch_mission_stop();
    puts("emergency stoped \ngo to stop mode ");
    return MODE_STOP;
}

// Stops for an obstacle and looks again after 3 s: still there means
// avoidance, gone means the approach `mode` starts over.
static int fetch_mission_obstacle_check(int mode) {
    fetch_mission_stop();
    usleep(3000000);
    int uss_l = uss_get_l();
    usleep(100000);
    int uss_r = uss_get_r();
    usleep(100000);
    if (fetch_mission_obstacle(uss_l) || fetch_mission_obstacle(uss_r))
        return MODE_AVOID;
    return mode;
}

// Modes 0 and 4: one full turn, watching for the target.
static int fetch_mission_search(fetch_mission_data_t *d, int mode) {
    bool cone = mode == MODE_CONE_SEARCH;
    printf("%s", cone ? "コーン探知モードです" : "ボール探知モードです");
    request_set_runmode(RUN_ROTATE, 20, 360);
    for (;;) {
        int code = fetch_mission_signal();
        request_get_runmode(&d->state, &d->value1, &d->value2);
        request_get_batt(&d->batt);
        if (d->state == RUN_STOP)
            return mode;
        if (code == '4' || code == (cone ? '3' : '1')) {
            fetch_mission_stop();
            return cone ? MODE_CONE_APPROACH : MODE_BALL_APPROACH;
        }
        if (d->batt < 4.0)
            return fetch_mission_emergency_stop();
    }
}

// The ball counter after a capture: the capture that makes it exactly 1
// leads to cone search, any other back to ball search.
static int fetch_mission_limit(const fetch_mission_data_t *d) {
    if (d->balls == 1) {
        printf("所持数限界です。カラーコーンモードに移行します。");
        return MODE_CONE_SEARCH;
    }
    return MODE_BALL_SEARCH;
}

// The ball went out of sight: run 60 cm more, watching only the switch.
static int fetch_mission_ball_final_run(fetch_mission_data_t *d) {
    printf("ボールが見えないので60cm走った後止まります");
    request_set_runmode(RUN_STRAIGHT, 30, 60);
    d->state = RUN_STRAIGHT;
    for (;;) {
        request_get_runmode(&d->state, &d->value1, &d->value2);
        if (d->state == RUN_STOP) {
            fetch_mission_stop();
            return MODE_BALL_SEARCH;
        }
        int sw_f, sw_2, sw_3;
        io_get_sw(&sw_f, &sw_2, &sw_3);
        printf("sw_f = %d\n", sw_f);
        if (sw_f == 0) {
            d->balls++;
            printf("ボールを回収しました");
            fetch_mission_stop();
            int next = fetch_mission_limit(d);
            fetch_mission_stop();
            return next;
        }
    }
}

// Both front readings of one approach cycle, printed; true on an obstacle.
static bool fetch_mission_front(void) {
    int uss_l = uss_get_l();
    usleep(100000);
    int uss_r = uss_get_r();
    usleep(100000);
    printf("uss_l = %6ld, uss_r = %6ld\n", (long)uss_l, (long)uss_r);
    return fetch_mission_obstacle(uss_l) || fetch_mission_obstacle(uss_r);
}

static int fetch_mission_ball_approach(fetch_mission_data_t *d) {
    request_set_runmode(RUN_STRAIGHT, 30, 300);
    d->state = RUN_STRAIGHT; // under way until reported otherwise
    for (;;) {
        puts("ボールが見えなくなったら止まります");
        request_get_batt(&d->batt);
        if (d->batt < 4.0)
            return fetch_mission_emergency_stop();
        int code = fetch_mission_signal();
        if (code == '2' || code == '3')
            return fetch_mission_ball_final_run(d);
        request_get_runmode(&d->state, &d->value1, &d->value2);
        if (d->state == RUN_STOP)
            return MODE_BALL_APPROACH;
        if (fetch_mission_front())
            return fetch_mission_obstacle_check(MODE_BALL_APPROACH);
        int sw_f, sw_2, sw_3;
        io_get_sw(&sw_f, &sw_2, &sw_3);
        printf("sw_f = %d\n", sw_f);
        if (sw_f == 0) {
            d->balls++;
            fetch_mission_stop();
            printf("ボールを回収しました");
            return fetch_mission_limit(d);
        }
    }
}

// Steps around an obstacle that is still there after 1.5 s; ends turned by
// 90 degrees, in ball search either way.
static int fetch_mission_avoid(fetch_mission_data_t *d) {
    fetch_mission_stop();
    usleep(1500000);
    int uss_l = uss_get_l();
    int uss_r = uss_get_r();
    if (!fetch_mission_obstacle(uss_l) && !fetch_mission_obstacle(uss_r))
        return MODE_BALL_SEARCH;
    puts("avoiding");
    fetch_mission_poll(d);
    request_set_runmode(RUN_ROTATE, 20, 90);
    puts("turn1");
    fetch_mission_poll(d);
    request_set_runmode(RUN_STRAIGHT, 20, -50);
    fetch_mission_poll(d);
    request_set_runmode(RUN_ROTATE, 20, -90);
    fetch_mission_poll(d);
    request_set_runmode(RUN_STRAIGHT, 20, 30);
    fetch_mission_poll(d);
    request_set_runmode(RUN_ROTATE, 20, 90);
    fetch_mission_poll(d);
    puts("complete");
    return MODE_BALL_SEARCH;
}

// Waits for a good battery; the reading that caused the stop is tested first.
static int fetch_mission_stop_mode(fetch_mission_data_t *d) {
    while (d->batt < 5.0)
        request_get_batt(&d->batt);
    puts("restart in 5[sec]");
    usleep(5000000);
    puts("restart");
    return MODE_BALL_SEARCH;
}

static int fetch_mission_cone_approach(fetch_mission_data_t *d) {
    request_set_runmode(RUN_STRAIGHT, 30, 300);
    d->state = RUN_STRAIGHT; // under way until reported otherwise
    for (;;) {
        puts("コーンが見えなくなったら止まります");
        request_get_batt(&d->batt);
        if (d->batt < 4.0)
            return fetch_mission_emergency_stop();
        int code = fetch_mission_signal();
        if (code == '1' || code == '2') {
            puts("コーンが見えないので60cm走った後止まります");
            request_set_runmode(RUN_STRAIGHT, 30, 60);
            fetch_mission_poll(d);
            fetch_mission_stop();
            return MODE_STANDBY;
        }
        request_get_runmode(&d->state, &d->value1, &d->value2);
        if (d->state == RUN_STOP)
            return MODE_CONE_APPROACH;
        if (fetch_mission_front())
            return fetch_mission_obstacle_check(MODE_CONE_APPROACH);
    }
}

// Waits at the cone until both back rangers read more than 60 cm.
static int fetch_mission_standby(fetch_mission_data_t *d) {
    puts("待機モードです");
    int uss_b = uss_get_b();
    usleep(10000);
    int uss_b2 = uss_get_b2();
    usleep(10000);
    printf("uss_b = %6ld,uss_b2 = %6ld\n", (long)uss_b, (long)uss_b2);
    while (uss_b <= 60 || uss_b2 <= 60) {
        uss_b = uss_get_b();
        d->marks++;
        uss_b2 = uss_get_b2();
        usleep(100000);
        fetch_mission_stop();
        printf("・");
        if (d->marks % 20 == 0)
            printf("\033[20D \033[k"); // rewind the line of marks
        fflush(stdout);                // the marks end no line: out as they come
    }
    d->balls = 0;
    puts("ボールが取られました。");
    return MODE_BALL_SEARCH;
}

static int fetch_mission_step(fetch_mission_data_t *d, int mode) {
    switch (mode) {
    case MODE_BALL_SEARCH:
    case MODE_CONE_SEARCH:
        return fetch_mission_search(d, mode);
    case MODE_BALL_APPROACH:
        return fetch_mission_ball_approach(d);
    case MODE_AVOID:
        return fetch_mission_avoid(d);
    case MODE_STOP:
        return fetch_mission_stop_mode(d);
    case MODE_CONE_APPROACH:
        return fetch_mission_cone_approach(d);
    default:
        return fetch_mission_standby(d);
    }
}

// Opens the four rangers; only back2 failing after left failed is fatal.
static int fetch_mission_open_rangers(void) {
    int left = uss_open_l();
    if (left != 0)
        puts(" left uss open faild !!");
    if (uss_open_r() != 0)
        puts(" right uss open faild !!");
    if (uss_open_b() != 0)
        puts(" back uss open faild !!");
    if (uss_open_b2() != 0) {
        puts(" back2 uss open faild !!");
        if (left != 0)
            return -1;
    }
    return 0;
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
    if (fetch_mission_open_rangers() != 0)
        return -1;
    if (com_recv_set() != 0)
        return -1;

    // Until the first query answers: no motion under way, battery good.
    fetch_mission_data_t d = {RUN_STOP, 0, 0, 5.0, 0, 0};
    int mode = MODE_BALL_SEARCH;
    for (;;)
        mode = fetch_mission_step(&d, mode);
}
