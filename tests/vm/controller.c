// The motor controller as the guest's test plays it, on the gadget end of
// the USB serial line (/dev/ttyGS0; the robot opens /dev/ttyACM0): it takes
// the 7-byte frames, carries out straight and turn runs in time, answers
// each query with one frame, and moves the world the rangers and switches
// report: it writes the distances of the ranger module and the pull of the
// first switch's gpio-sim line from its own motion, and with VIEWS the
// camera's view of its heading (camera_loop.c).
//
//   controller SCENARIO SWITCH_PULL [VIEWS]
//
// SCENARIO: still (nothing ahead), obstacle (a wall 150 cm ahead that comes
// nearer as the robot drives forward, gone after a turn), switch (the
// first switch pulled low from the first straight run until the first
// turn) or cards (nothing ahead; the camera sees the view of VIEWS, from
// vm_world_views, of the quarter heading nearest to the robot's).
// SWITCH_PULL is the line's sysfs pull file. Every command taken and every
// change of the world is one line on standard output.
#include "camera_loop.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define RANGER_PARAM "/sys/module/robot_ranger/parameters/distance_cm"
// The rangers report 5 cm short; the robot adds them back.
#define RANGER_SHORT_CM 5
#define FREE_AHEAD_CM 200
#define WALL_START_CM 150
#define BATTERY_CENTIVOLTS 740

enum { MODE_STOP = 1, MODE_STRAIGHT = 2, MODE_ROTATE = 3 };

static const char *scenario;
static const char *switch_pull;
static int mode = MODE_STOP;
static double remaining; // cm or degrees of the run under way
static double rate;      // cm/s or degrees/s
static int forward;      // 1 when the run goes forward, or turns to the left
static double ahead_cm = FREE_AHEAD_CM;
static int written_cm = -1;
static int turns;
static int straights;
static double heading; // degrees turned since the start, positive to the left
static int cards;      // the camera shows the view of the heading

static double controller_now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void controller_write(const char *path, const char *text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text, strlen(text)) < 0)
        fprintf(stderr, "controller: %s: %s\n", path, strerror(errno));
    if (fd >= 0)
        close(fd);
}

static void controller_rangers(void) {
    int cm = (int)ahead_cm;
    if (cm == written_cm)
        return;
    char text[64];
    snprintf(text, sizeof text, "%d,%d,300,300\n", cm - RANGER_SHORT_CM, cm - RANGER_SHORT_CM);
    controller_write(RANGER_PARAM, text);
    if (written_cm < 0 || (cm / 10) != (written_cm / 10))
        printf("controller: %d cm ahead\n", cm);
    written_cm = cm;
}

static void controller_switch(int low) {
    controller_write(switch_pull, low ? "pull-down" : "pull-up");
    printf("controller: switch %s\n", low ? "low" : "high");
}

// The heading in whole degrees, 0 to 359, and the quarter heading
// nearest to it, 0 to 3.
static int controller_degrees(void) {
    long d = lround(heading) % 360;
    return (int)(d < 0 ? d + 360 : d);
}
static int controller_quarter(void) {
    long q = lround(heading / 90) % 4;
    return (int)(q < 0 ? q + 4 : q);
}

// The run under way advances by dt seconds; a run that is done stops.
static void controller_step(double dt) {
    if (mode == MODE_STOP)
        return;
    double done = rate * dt < remaining ? rate * dt : remaining;
    remaining -= done;
    if (mode == MODE_STRAIGHT && strcmp(scenario, "obstacle") == 0)
        ahead_cm += forward ? -done : done;
    if (ahead_cm < 0)
        ahead_cm = 0;
    if (mode == MODE_ROTATE)
        heading += forward ? done : -done;
    if (cards)
        camera_loop_show(controller_quarter());
    if (remaining <= 0) {
        if (mode == MODE_ROTATE && strcmp(scenario, "obstacle") == 0)
            ahead_cm = FREE_AHEAD_CM;
        printf("controller: %s ended\n", mode == MODE_STRAIGHT ? "straight" : "rotate");
        if (mode == MODE_ROTATE)
            printf("controller: heading %d\n", controller_degrees());
        mode = MODE_STOP;
    }
    controller_rangers();
}

static void controller_command(int command, int value1, int value2) {
    switch (command) {
    case MODE_STOP:
        printf("controller: stop\n");
        mode = MODE_STOP;
        break;
    case MODE_STRAIGHT:
        printf("controller: straight %d %d\n", value1, value2);
        mode = MODE_STRAIGHT;
        remaining = abs(value2);
        rate = abs(value1);
        forward = value2 > 0;
        if (straights++ == 0 && strcmp(scenario, "switch") == 0)
            controller_switch(1);
        break;
    case MODE_ROTATE:
        printf("controller: rotate %d %d\n", value1, value2);
        mode = MODE_ROTATE;
        remaining = abs(value2);
        rate = 3.0 * abs(value1);
        forward = value2 > 0;
        if (turns++ == 0 && strcmp(scenario, "switch") == 0)
            controller_switch(0);
        break;
    default:
        printf("controller: command %d %d %d\n", command, value1, value2);
    }
}

static void controller_send(int fd, int v0, int v1, int v2) {
    uint8_t d[6] = {(uint8_t)(v0 >> 8), (uint8_t)v0,        (uint8_t)(v1 >> 8),
                    (uint8_t)v1,        (uint8_t)(v2 >> 8), (uint8_t)v2};
    uint8_t f[7] = {
        (uint8_t)(0x80 | (d[0] >> 1)),
        (uint8_t)(((d[0] & 0x01) << 6) | (d[1] >> 2)),
        (uint8_t)(((d[1] & 0x03) << 5) | (d[2] >> 3)),
        (uint8_t)(((d[2] & 0x07) << 4) | (d[3] >> 4)),
        (uint8_t)(((d[3] & 0x0F) << 3) | (d[4] >> 5)),
        (uint8_t)(((d[4] & 0x1F) << 2) | (d[5] >> 6)),
        (uint8_t)((d[5] & 0x3F) << 1),
    };
    if (write(fd, f, sizeof f) != (ssize_t)sizeof f)
        fprintf(stderr, "controller: answer not written: %s\n", strerror(errno));
}

static void controller_frame(int fd, const uint8_t *f) {
    uint8_t d[6] = {
        (uint8_t)((f[0] << 1) | ((f[1] >> 6) & 0x01)),
        (uint8_t)((f[1] << 2) | ((f[2] >> 5) & 0x03)),
        (uint8_t)((f[2] << 3) | ((f[3] >> 4) & 0x07)),
        (uint8_t)((f[3] << 4) | ((f[4] >> 3) & 0x0F)),
        (uint8_t)((f[4] << 5) | ((f[5] >> 2) & 0x1F)),
        (uint8_t)((f[5] << 6) | ((f[6] >> 1) & 0x3F)),
    };
    int command = (int16_t)(d[0] << 8 | d[1]);
    int value1 = (int16_t)(d[2] << 8 | d[3]);
    int value2 = (int16_t)(d[4] << 8 | d[5]);
    if (command == 10)
        controller_send(fd, mode, 0, 0);
    else if (command == 11)
        controller_send(fd, 0, 0, 0);
    else if (command == 12)
        controller_send(fd, BATTERY_CENTIVOLTS, 0, 0);
    else
        controller_command(command, value1, value2);
}

// The gadget's line, raw; it is opened again after the gadget was unbound.
static int controller_open(void) {
    for (;;) {
        int fd = open("/dev/ttyGS0", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            struct termios t;
            if (tcgetattr(fd, &t) == 0) {
                cfmakeraw(&t);
                tcsetattr(fd, TCSANOW, &t);
            }
            return fd;
        }
        usleep(100000);
    }
}

int main(int argc, char **argv) {
    cards = argc == 4 && strcmp(argv[1], "cards") == 0;
    if (argc != 3 + cards) {
        fprintf(stderr, "usage: controller still|obstacle|switch SWITCH_PULL\n"
                        "       controller cards SWITCH_PULL VIEWS\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ);
    scenario = argv[1];
    switch_pull = argv[2];
    if (cards) {
        if (camera_loop_open(argv[3]) != 0)
            return 1;
        printf("controller: the camera shows the views of %s\n", argv[3]);
    }
    ahead_cm = strcmp(scenario, "obstacle") == 0 ? WALL_START_CM : FREE_AHEAD_CM;
    controller_rangers();
    int fd = controller_open();
    uint8_t frame[7];
    int have = 0;
    double last = controller_now();
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, 10);
        double now = controller_now();
        controller_step(now - last);
        last = now;
        if (ready <= 0)
            continue;
        uint8_t byte;
        ssize_t n = read(fd, &byte, 1);
        if (n <= 0) {
            // The host side went away (gadget unbound): wait for it again.
            close(fd);
            usleep(100000);
            fd = controller_open();
            have = 0;
            continue;
        }
        if (byte & 0x80)
            have = 0;
        else if (have == 0)
            continue;
        frame[have++] = byte;
        if (have == 7) {
            controller_frame(fd, frame);
            have = 0;
        }
    }
}
