// The sim builds see no GPIO chip: robot-sim answers the switches' calls
// themselves, whatever chips the machine has.
#include "gpio_chips.h"

int gpio_chips_list(struct gpio_chip_seen *, int, bool *refused) {
    *refused = false;
    return 0;
}
