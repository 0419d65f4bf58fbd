// Test program for robot-sim: opens the controller link and the two front
// rangers, then squares the robot up to the wall ahead at the distance given
// as the first argument (40 cm when none). Ends with direction_correct's
// result.
#include "arduino.h"
#include "direction.h"
#include "uss.h"

#include <stdlib.h>

int main(int argc, char **argv) {
    int target = argc > 1 ? atoi(argv[1]) : 40;
    if (arduino_open() != 0)
        return -1;
    arduino_stop_on_signal();
    if (uss_open_l() != 0 || uss_open_r() != 0)
        return -1;
    return direction_correct(target);
}
