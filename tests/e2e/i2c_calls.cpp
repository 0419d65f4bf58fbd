// The device calls that the sim backend answers itself or asks robot-sim:
// a ranger's registers before and right after a ranging, after the sleep
// that brings its result, a write with and without output printed since
// the last reply, a register beyond the result, an absent ranger and an
// address with none; switches read between lines of output and a pin
// beyond 63. Each result is printed; the world pins them.
#include "wiring.h"

#include <stdio.h>
#include <unistd.h>

static void i2c_calls_try(const char *name, int handle) {
    int identity = wiringPiI2CReadReg8(handle, 0);
    int beyond = wiringPiI2CReadReg8(handle, 7);
    int before = wiringPiI2CReadReg8(handle, 2) * 256 + wiringPiI2CReadReg8(handle, 3);
    int wrote = wiringPiI2CWriteReg8(handle, 0, 81); // nothing printed since the last reply
    int at_once = wiringPiI2CReadReg8(handle, 2) * 256 + wiringPiI2CReadReg8(handle, 3);
    usleep(50000);
    int after = wiringPiI2CReadReg8(handle, 2) * 256 + wiringPiI2CReadReg8(handle, 3);
    printf("%s: identity %d, register 7 %d, raw %d, write %d, raw %d at once, %d after\n", name,
           identity, beyond, before, wrote, at_once, after);
    wrote = wiringPiI2CWriteReg8(handle, 0, 81); // with a line printed since
    usleep(50000);
    int again = wiringPiI2CReadReg8(handle, 2) * 256 + wiringPiI2CReadReg8(handle, 3);
    printf("%s: write %d, raw %d\n", name, wrote, again);
}

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ);
    int front = wiringPiI2CSetup(112), absent = wiringPiI2CSetup(113), none = wiringPiI2CSetup(120);
    usleep(1000);
    i2c_calls_try("front", front);
    i2c_calls_try("absent", absent);
    i2c_calls_try("none", none);
    printf("switches:");
    fflush(stdout); // a line cut at the read
    int up = digitalRead(4), down = digitalRead(6), beyond = digitalRead(64);
    printf(" %d %d %d\n", up, down, beyond);
    return 0;
}
