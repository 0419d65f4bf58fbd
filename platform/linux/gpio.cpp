// GPIO on the GPIO character device's v2 interface (<linux/gpio.h>).
// Broadcom pin numbers are the line offsets of the chip: the chip labelled
// by the Pi's pin controller, or the one the setting names. Each pin is a
// line request of its own; pinMode requests it, pullUpDnControl changes its
// bias by line config, digitalRead reads its value.
#include "wiring.h"
#include "devices/gpio_chip.h"
#include "platform_config.h"
#include "settings.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Labels of the header's chip: Pi 3, Pi 4, Pi 5.
static const char *const gpio_labels[] = GPIO_CHIP_LABELS;
// /dev/gpiochipN numbers looked at when the chip is found by label.
static const int gpio_chips_max = 64;
static const int gpio_pins_max = 64;

static int gpio_chip_fd = -1;
static char gpio_chip_name[32];
static unsigned int gpio_lines;
// Per pin: the line request's fd (-1 none) and its direction and bias flags.
static int gpio_line_fd[gpio_pins_max];
static __u64 gpio_line_flags[gpio_pins_max];
static bool gpio_line_failed[gpio_pins_max];

// Opens /dev/NAME as a GPIO chip; fills `info`. Returns the fd or -1.
static int gpio_open_chip(const char *name, struct gpiochip_info *info) {
    char path[256];
    if (snprintf(path, sizeof path, "/dev/%s", name) >= (int)sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    memset(info, 0, sizeof *info);
    if (ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, info) < 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

static bool gpio_known_label(const char *label) {
    for (const char *known : gpio_labels)
        if (strcmp(label, known) == 0)
            return true;
    return false;
}

// The lowest-numbered chip with a known label, or -1.
static int gpio_find_chip(struct gpiochip_info *info) {
    for (int n = 0; n < gpio_chips_max; n++) {
        char name[16];
        snprintf(name, sizeof name, "gpiochip%d", n);
        int fd = gpio_open_chip(name, info);
        if (fd < 0)
            continue;
        info->label[sizeof info->label - 1] = '\0';
        if (gpio_known_label(info->label))
            return fd;
        close(fd);
    }
    return -1;
}

int wiringPiSetupGpio(void) {
    static bool reported;
    if (gpio_chip_fd >= 0)
        return 0;
    const char *named;
    if (settings_get("ROBOT_GPIO_CHIP", ROBOT_GPIO_CHIP, &named) != 0)
        return -1;
    struct gpiochip_info info;
    int fd = named[0] ? gpio_open_chip(named, &info) : gpio_find_chip(&info);
    if (fd < 0) {
        if (!reported && named[0])
            fprintf(stderr, "GPIO chip /dev/%s: %s\n", named, strerror(errno));
        else if (!reported)
            fprintf(stderr, "no GPIO chip labelled %s, %s or %s among /dev/gpiochip*\n",
                    gpio_labels[0], gpio_labels[1], gpio_labels[2]);
        reported = true;
        return -1;
    }
    info.name[sizeof info.name - 1] = '\0';
    snprintf(gpio_chip_name, sizeof gpio_chip_name, "%s", info.name);
    gpio_lines = info.lines;
    for (int pin = 0; pin < gpio_pins_max; pin++)
        gpio_line_fd[pin] = -1;
    gpio_chip_fd = fd;
    return 0;
}

static bool gpio_pin_valid(int pin) {
    return gpio_chip_fd >= 0 && pin >= 0 && pin < gpio_pins_max && (unsigned int)pin < gpio_lines;
}

// Tells once per pin why its line could not be had, with the holder when
// another consumer has it.
static void gpio_report(int pin, int err) {
    if (gpio_line_failed[pin])
        return;
    gpio_line_failed[pin] = true;
    struct gpio_v2_line_info info;
    memset(&info, 0, sizeof info);
    info.offset = (__u32)pin;
    if (err == EBUSY && ioctl(gpio_chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0 &&
        info.consumer[0]) {
        info.consumer[sizeof info.consumer - 1] = '\0';
        fprintf(stderr, "GPIO line %d of %s: used by %s\n", pin, gpio_chip_name, info.consumer);
    } else {
        fprintf(stderr, "GPIO line %d of %s: %s\n", pin, gpio_chip_name, strerror(err));
    }
}

// Requests the pin's line afresh with `flags`. Returns 0 or -1.
static int gpio_request(int pin, __u64 flags) {
    if (gpio_line_fd[pin] >= 0) {
        close(gpio_line_fd[pin]);
        gpio_line_fd[pin] = -1;
    }
    struct gpio_v2_line_request req;
    memset(&req, 0, sizeof req);
    req.offsets[0] = (__u32)pin;
    req.num_lines = 1;
    snprintf(req.consumer, sizeof req.consumer, "robot");
    req.config.flags = flags;
    if (ioctl(gpio_chip_fd, GPIO_V2_GET_LINE_IOCTL, &req) < 0 || req.fd < 0) {
        gpio_report(pin, errno);
        return -1;
    }
    gpio_line_fd[pin] = req.fd;
    gpio_line_flags[pin] = flags;
    return 0;
}

void pinMode(int pin, int mode) {
    if (!gpio_pin_valid(pin))
        return;
    if (mode == INPUT)
        gpio_request(pin, GPIO_V2_LINE_FLAG_INPUT);
    else if (mode == OUTPUT)
        gpio_request(pin, GPIO_V2_LINE_FLAG_OUTPUT);
}

void pullUpDnControl(int pin, int pud) {
    if (!gpio_pin_valid(pin))
        return;
    __u64 bias = GPIO_V2_LINE_FLAG_BIAS_DISABLED;
    if (pud == PUD_UP)
        bias = GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
    else if (pud == PUD_DOWN)
        bias = GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
    const __u64 bias_mask = GPIO_V2_LINE_FLAG_BIAS_DISABLED | GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
                            GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
    if (gpio_line_fd[pin] < 0) {
        gpio_request(pin, GPIO_V2_LINE_FLAG_INPUT | bias);
        return;
    }
    __u64 flags = (gpio_line_flags[pin] & ~bias_mask) | bias;
    struct gpio_v2_line_config config;
    memset(&config, 0, sizeof config);
    config.flags = flags;
    if (ioctl(gpio_line_fd[pin], GPIO_V2_LINE_SET_CONFIG_IOCTL, &config) < 0)
        gpio_report(pin, errno);
    else
        gpio_line_flags[pin] = flags;
}

int digitalRead(int pin) {
    if (!gpio_pin_valid(pin))
        return 0;
    if (gpio_line_fd[pin] < 0 && gpio_request(pin, GPIO_V2_LINE_FLAG_INPUT) != 0)
        return 0;
    struct gpio_v2_line_values values;
    memset(&values, 0, sizeof values);
    values.mask = 1;
    // wiringPi reports a level, never an error: an unreadable line reads low.
    if (ioctl(gpio_line_fd[pin], GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0)
        return 0;
    return (values.bits & 1) ? 1 : 0;
}
