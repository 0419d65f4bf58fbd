// GPIO on the GPIO character device (libgpiod). Broadcom pin numbers are
// the line offsets of the chip. A line is requested as an input when its
// mode is set and re-requested with the bias its pull setting asks for.
#include "wiring.h"
#include "platform_config.h"

#include <gpiod.h>

static const char *const gpio_consumer = "robot";
static struct gpiod_chip *gpio_chip;

int wiringPiSetupGpio(void) {
    if (gpio_chip)
        return 0;
    gpio_chip = gpiod_chip_open_by_name(ROBOT_GPIO_CHIP);
    return gpio_chip ? 0 : -1;
}

static struct gpiod_line *gpio_line(int pin) {
    if (!gpio_chip || pin < 0)
        return nullptr;
    return gpiod_chip_get_line(gpio_chip, (unsigned int)pin);
}

static int gpio_request_input(struct gpiod_line *line, int flags) {
    if (gpiod_line_is_requested(line))
        gpiod_line_release(line);
    return gpiod_line_request_input_flags(line, gpio_consumer, flags);
}

void pinMode(int pin, int mode) {
    struct gpiod_line *line = gpio_line(pin);
    if (!line)
        return;
    if (mode == INPUT)
        gpio_request_input(line, 0);
    else if (mode == OUTPUT) {
        if (gpiod_line_is_requested(line))
            gpiod_line_release(line);
        gpiod_line_request_output(line, gpio_consumer, 0);
    }
}

void pullUpDnControl(int pin, int pud) {
    struct gpiod_line *line = gpio_line(pin);
    if (!line)
        return;
    int flags = GPIOD_LINE_REQUEST_FLAG_BIAS_DISABLE;
    if (pud == PUD_UP)
        flags = GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP;
    else if (pud == PUD_DOWN)
        flags = GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN;
    gpio_request_input(line, flags);
}

int digitalRead(int pin) {
    struct gpiod_line *line = gpio_line(pin);
    if (!line)
        return 0;
    if (!gpiod_line_is_requested(line) && gpio_request_input(line, 0) != 0)
        return 0;
    // wiringPi reports a level, never an error: an unreadable line reads low.
    return gpiod_line_get_value(line) == 1 ? 1 : 0;
}
