// The switches: their GPIO chip, found as the backend finds it, and the
// level of each switch.
#include "check.h"
#include "devices/gpio_chip.h"
#include "devices/switches.h"
#include "gpio_chips.h"
#include "io.h"

#include <string.h>

#include <vector>

// Names and labels of the GPIO chips this user may open, in `chips`; the
// one the backend takes (named, or the first with a header's label) in
// `*taken`. Returns whether any chip refused this user.
static bool check_gpio_chips(const char *named, std::vector<std::string> *chips,
                             std::string *taken) {
    // At most 64 chips are listed.
    struct gpio_chip_seen seen[64];
    bool refused;
    int count = gpio_chips_list(seen, 64, &refused);
    for (int i = 0; i < count; i++) {
        chips->push_back(std::string(seen[i].name) + " (" + seen[i].label + ")");
        // The first match stays, since later chips find `taken` filled. With a name given only the
        // name counts and the header mark is ignored; `taken` stays empty when nothing matches.
        if (taken->empty() && (named[0] ? strcmp(seen[i].name, named) == 0 : seen[i].header))
            *taken = chips->back();
    }
    return refused;
}

// Sets up the GPIO through io_open, reports the chip, then the three switches. The switch lines
// depend on that set-up: without it they are reported as not read.
void check_switches(void) {
    bool gpio = false;
    const char *named = check_value("ROBOT_GPIO_CHIP");
    if (!named) {
        check_report(false, "GPIO chip", "not tried: its setting is refused",
                     "correct ROBOT_GPIO_CHIP");
    } else {
        // io_open decides whether the check passes; the chip list gathered next only supplies
        // names for the message. It runs quietly so that its own output does not mix with the
        // report lines or the JSON.
        gpio = check_quietly(io_open) == 0;
        std::vector<std::string> chips;
        std::string taken;
        bool refused = check_gpio_chips(named, &chips, &taken);
        std::string seen;
        // The separator goes before every chip but the first, so two chips read "A, B" with no
        // comma left over.
        for (const auto &chip : chips)
            seen += (seen.empty() ? "" : ", ") + chip;
        if (seen.empty())
            seen = "none";
        // A set-up that worked passes even when no listed chip matched. On failure, a refusal is
        // blamed only if no chip at all could be listed; otherwise the chips seen are named, to
        // help correct the setting.
        if (gpio)
            check_report(true, "GPIO chip",
                         taken.empty() ? "set up (no /dev/gpiochip* to name)" : taken);
        else if (refused && chips.empty())
            check_report(false, "GPIO chip", "/dev/gpiochip* may not be opened by " + check_user(),
                         "sudo usermod -aG gpio " + check_user() + ", then log in again");
        else if (named[0])
            check_report(false, "GPIO chip",
                         "no chip " + std::string(named) + ", chips here: " + seen,
                         "set ROBOT_GPIO_CHIP to one of them, or leave it empty to find the "
                         "header's chip by its label");
        else
            check_report(false, "GPIO chip",
                         "no chip labelled " GPIO_CHIP_LABEL_PI3 " (Pi 3), " GPIO_CHIP_LABEL_PI4
                         " (Pi 4) or " GPIO_CHIP_LABEL_PI5 " (Pi 5), chips here: " +
                             seen,
                         "set ROBOT_GPIO_CHIP to the chip of the GPIO header");
    }
    // Same order as the levels filled by io_get_sw, as the loop below pairs them by index.
    static const int pins[] = {SWITCH_PIN_1, SWITCH_PIN_2, SWITCH_PIN_3};
    // 1 is the open level, since a closed switch pulls its pin low.
    int levels[3] = {1, 1, 1};
    if (gpio)
        io_get_sw(&levels[0], &levels[1], &levels[2]);
    for (int i = 0; i < 3; i++) {
        std::string subject = check_format("switch %d (GPIO %d)", i + 1, pins[i]);
        // Either level passes, because a switch may rightly be open or closed; the line shows the
        // level for the user to compare with the switch.
        if (!gpio)
            check_report(false, subject, "not read: the GPIO chip is not set up",
                         "see the GPIO chip line above");
        else
            check_report(true, subject,
                         check_format("level %d (%s)", levels[i],
                                      levels[i] ? "open, pulled up" : "closed, pulled low"));
    }
}
