// The labels of the chip behind the Pi's GPIO header, as the kernel gives
// them, by model.
#ifndef ROBOT_DEVICES_GPIO_CHIP_H
#define ROBOT_DEVICES_GPIO_CHIP_H

#define GPIO_CHIP_LABEL_PI3 "pinctrl-bcm2835"
#define GPIO_CHIP_LABEL_PI4 "pinctrl-bcm2711"
#define GPIO_CHIP_LABEL_PI5 "pinctrl-rp1"
// All of them, in the order they are told.
#define GPIO_CHIP_LABELS                                                                           \
    { GPIO_CHIP_LABEL_PI3, GPIO_CHIP_LABEL_PI4, GPIO_CHIP_LABEL_PI5 }

#endif
