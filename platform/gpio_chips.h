// The GPIO chips of this machine, as the backend sees them: robot-check
// names them when the switches' chip is not found. Not a wiringPi call;
// the programs do not use it.
#ifndef ROBOT_PLATFORM_GPIO_CHIPS_H
#define ROBOT_PLATFORM_GPIO_CHIPS_H

struct gpio_chip_seen {
    char name[32];  // gpiochipN
    char label[32]; // the kernel's label of the chip
    bool header;    // the label is one of the Pi header's (devices/gpio_chip.h)
};

// Fills `chips` with up to `max` chips that this user may open, lowest
// number first, and returns how many. `*refused` tells whether a chip was
// there that this user may not open.
int gpio_chips_list(struct gpio_chip_seen *chips, int max, bool *refused);

#endif
