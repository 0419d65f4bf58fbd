// A program that keeps reading a switch without ever sleeping: simulated
// time cannot move on.
#include "wiring.h"

int main(void) {
    if (wiringPiSetupGpio() != 0)
        return 1;
    for (;;)
        digitalRead(4);
}
