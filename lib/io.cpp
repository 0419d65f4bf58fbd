/*
 * Configures the switch lines as inputs, then samples them on demand; io_open must succeed before
 * io_get_sw is called.
 */
#include "io.h"
#include "devices/switches.h"
#include "wiring.h"

#include <stdio.h>

static const int io_pins[3] = {SWITCH_PIN_1, SWITCH_PIN_2, SWITCH_PIN_3};

int io_open(void) {
    if (wiringPiSetupGpio() != 0) {
        puts("failed to open GPIO");
        return -1;
    }
    for (int pin : io_pins)
        pinMode(pin, INPUT);
    for (int pin : io_pins)
        pullUpDnControl(pin, PUD_UP);
    puts("GPIO opened");
    return 0;
}

// Gives raw levels without debouncing; an open switch reads 1 through its pull-up.
void io_get_sw(int *sw_f, int *sw_2, int *sw_3) {
    *sw_f = digitalRead(io_pins[0]);
    *sw_2 = digitalRead(io_pins[1]);
    *sw_3 = digitalRead(io_pins[2]);
}
