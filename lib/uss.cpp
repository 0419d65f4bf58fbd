#include "uss.h"
#include "devices/ranger.h"
#include "platform_config.h"
#include "settings.h"
#include "wiring.h"

#include <stdio.h>
#include <unistd.h>

// The rangers read short by a fixed 5 cm; every valid reading is corrected.
#define USS_OFFSET_CM 5

static int fd_l;
static int fd_r;
static int fd_b;
static int fd_b2;
// The wait for the echo; a ranger that ranges longer than 50 ms does not
// answer before it has ended, so a robot may set it longer.
static int uss_wait_ms = 50;

// The handle is kept even when the identity test fails, so that such a
// ranger can still be read.
static int uss_open(int address, int *handle, const char *name) {
    settings_get_number("ROBOT_USS_WAIT_MS", ROBOT_USS_WAIT_MS, &uss_wait_ms);
    *handle = wiringPiI2CSetup(address);
    if (wiringPiI2CReadReg8(*handle, RANGER_REG_IDENTITY) == RANGER_IDENTITY) {
        printf("USS_%s opened\n", name);
        return 0;
    }
    printf("failed to open USS_%s\n", name);
    return -1;
}

static int uss_get(int handle) {
    wiringPiI2CWriteReg8(handle, RANGER_REG_COMMAND, RANGER_RANGE_CM);
    usleep((useconds_t)uss_wait_ms * 1000);
    // A failed read gives -1, that is 0xFF in its byte.
    int low = wiringPiI2CReadReg8(handle, RANGER_REG_LOW);
    int high = wiringPiI2CReadReg8(handle, RANGER_REG_HIGH);
    unsigned int raw = ((unsigned int)high & 0xFF) * 256 + ((unsigned int)low & 0xFF);
    if (raw >= 16 && raw <= 600)
        return (int)raw + USS_OFFSET_CM;
    return -1;
}

int uss_open_l(void) {
    return uss_open(RANGER_ADDRESS_LEFT, &fd_l, "L");
}

int uss_open_r(void) {
    return uss_open(RANGER_ADDRESS_RIGHT, &fd_r, "R");
}

int uss_open_b(void) {
    return uss_open(RANGER_ADDRESS_BACK, &fd_b, "B");
}

int uss_open_b2(void) {
    return uss_open(RANGER_ADDRESS_BACK2, &fd_b2, "B2");
}

int uss_get_l(void) {
    return uss_get(fd_l);
}

int uss_get_r(void) {
    return uss_get(fd_r);
}

int uss_get_b(void) {
    return uss_get(fd_b);
}

int uss_get_b2(void) {
    return uss_get(fd_b2);
}
