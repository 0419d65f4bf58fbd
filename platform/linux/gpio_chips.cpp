// The GPIO chips under /dev, by their chip info (GPIO character device v2).
// In a library of its own: the wiringPi backend lists them the same way.
#include "gpio_chips.h"
#include "devices/gpio_chip.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

// /dev/gpiochipN numbers looked at.
static const int gpio_chips_max = 64;

static bool gpio_chips_header(const char *label) {
    static const char *const labels[] = GPIO_CHIP_LABELS;
    for (const char *known : labels)
        if (strcmp(label, known) == 0)
            return true;
    return false;
}

int gpio_chips_list(struct gpio_chip_seen *chips, int max, bool *refused) {
    int count = 0;
    *refused = false;
    for (int n = 0; n < gpio_chips_max && count < max; n++) {
        char path[32];
        snprintf(path, sizeof path, "/dev/gpiochip%d", n);
        int fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            *refused = *refused || errno == EACCES;
            continue;
        }
        struct gpiochip_info info;
        memset(&info, 0, sizeof info);
        bool known = ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0;
        close(fd);
        if (!known)
            continue;
        struct gpio_chip_seen *chip = &chips[count++];
        snprintf(chip->name, sizeof chip->name, "gpiochip%d", n);
        info.label[sizeof info.label - 1] = '\0';
        snprintf(chip->label, sizeof chip->label, "%s", info.label);
        chip->header = gpio_chips_header(chip->label);
    }
    return count;
}
