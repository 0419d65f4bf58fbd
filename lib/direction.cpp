#include "direction.h"
#include "request.h"
#include "uss.h"

#include <math.h>
#include <stdio.h>
#include <unistd.h>

#define DIRECTION_PASSES 16
#define DIRECTION_PAUSE_US 1000

// Below `low` becomes `low`, `high` and above becomes `high`.
static int direction_clamp(int value, int low, int high) {
    if (value < low)
        return low;
    if (value >= high)
        return high;
    return value;
}

// Squaring up: turns by at most 5 degrees against the angle. Returns 1 when
// already square (nothing sent), else 0.
static int direction_square(int l, int r, int diff, int angle) {
    if (l == -1 || r == -1)
        return 0;
    if (diff >= -1 && diff <= 1) {
        puts("finished to correct direction");
        return 1;
    }
    request_set_runmode(RUN_ROTATE, 5, -direction_clamp(angle, -5, 5));
    return 0;
}

// Reaching the distance: turns towards a wall seen askew or by one ranger
// only, drives blind when neither sees it, else drives by the excess, at
// most 50 cm. Returns 1 when the distance is reached (nothing sent), else 0.
static int direction_approach(int target, int l, int r, int diff, int dist) {
    if (l == -1 && r == -1) {
        request_set_runmode(RUN_STRAIGHT, 15, 20);
    } else if (diff > 25 || r == -1) {
        request_set_runmode(RUN_ROTATE, 5, 10);
    } else if (diff < -25 || l == -1) {
        request_set_runmode(RUN_ROTATE, 5, -10);
    } else {
        int e = target - dist;
        if (e >= -2 && e <= 2) {
            puts("finished to correct distance");
            puts("start to correct direction");
            usleep(DIRECTION_PAUSE_US);
            return 1;
        }
        request_set_runmode(RUN_STRAIGHT, 15, -direction_clamp(e, -50, 50));
    }
    return 0;
}

// Polls until the controller reports the stop, at least once. A query
// without an answer leaves *status as it was. Returns -1 when the stop did
// not come within DIRECTION_WAIT_QUERIES queries.
static int direction_wait(run_state_t *status) {
    int value1, value2;
    for (int queries = 0; queries < DIRECTION_WAIT_QUERIES; queries++) {
        usleep(DIRECTION_PAUSE_US);
        request_get_runmode(status, &value1, &value2);
        if (*status == RUN_STOP)
            return 0;
    }
    return -1;
}

int direction_correct(int target) {
    int distance_phase = target > 0;
    // Not RUN_STOP, so that a controller that never answers ends the call in
    // the first wait instead of letting motions follow each other unwaited.
    run_state_t status = RUN_STRAIGHT;

    if (distance_phase)
        printf("start to correct distance[%d]\n", target);
    else
        puts("start to correct direction");

    for (int count = 0;;) {
        int l = uss_get_l();
        int r = uss_get_r();
        int diff = l - r;
        int dist = (int)((l + r) * 0.5);
        int angle = (int)(atan2(diff, 17.0) * 180.0 / 3.141592653589793);

        if (l != -1 && r != -1)
            printf("count[%2d] : dist = %3d, angle = %3d (l = %3d, r = %3d)\n", count, dist, angle,
                   l, r);
        else
            printf("count[%2d] : dist = ???, angle = ??? (l = %3d, r = %3d)\n", count, l, r);

        if (distance_phase) {
            if (direction_approach(target, l, r, diff, dist))
                distance_phase = 0;
        } else if (direction_square(l, r, diff, angle)) {
            return 0;
        }

        if (direction_wait(&status) != 0) {
            // The motion has not been seen to end: it must not run on.
            request_set_runmode(RUN_STOP, 0, 0);
            puts("failed to correct");
            return -1;
        }
        if (++count == DIRECTION_PASSES) {
            puts("failed to correct");
            return -1;
        }
        usleep(DIRECTION_PAUSE_US);
    }
}
