// A program that opens the controller link and then stops talking to the
// simulator: it sleeps on the real clock, outside the device seam.
#include "wiring.h"

#include <stdio.h>
#include <time.h>

int main(void) {
    if (serialOpen("/dev/ttyACM0", 115200) < 0)
        return 1;
    puts("stalling");
    struct timespec t = {30, 0};
    nanosleep(&t, NULL);
    return 0;
}
