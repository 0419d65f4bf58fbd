// The settings in force, where each comes from, and those refused.
#include "check.h"
#include "net_config.h"
#include "platform_config.h"
#include "settings.h"
#include "upload_config.h"

#include <stdlib.h>
#include <string.h>

// Keeps one table of settings with their built-in values, which both functions walk. The
// environment wins over the built-in value, and settings_refused judges what is found. check_value
// hands the value in force to the other checks, and check_all_settings reports every row with its
// source.
static const struct {
    const char *name;
    const char *builtin;
    const char *empty; // what an empty value means, where it is allowed
} check_settings[] = {
    {"ROBOT_SERIAL_DEVICE", ROBOT_SERIAL_DEVICE, NULL},
    {"ROBOT_I2C_BUS", ROBOT_I2C_BUS, NULL},
    {"ROBOT_GPIO_CHIP", ROBOT_GPIO_CHIP, "the chip found by its label"},
    {"ROBOT_CAMERA", ROBOT_CAMERA, NULL},
    {"ROBOT_BIND_ADDRESS", ROBOT_BIND_ADDRESS, NULL},
    {"ROBOT_PEER_ADDRESS", ROBOT_PEER_ADDRESS, "any peer"},
    {"ROBOT_UPLOAD_ACCOUNT", ROBOT_UPLOAD_ACCOUNT, NULL},
    {"ROBOT_UPLOAD_HOST", ROBOT_UPLOAD_HOST, NULL},
    {"ROBOT_USS_WAIT_MS", ROBOT_USS_WAIT_MS, NULL},
    {"ROBOT_ARDUINO_WAIT_MS", ROBOT_ARDUINO_WAIT_MS, NULL},
    {"ROBOT_CAMERA_DROP_FRAMES", ROBOT_CAMERA_DROP_FRAMES, NULL},
};

// NULL stands for a refused value and also for a name that is not in the table. The pointer
// belongs to the environment or the table, so callers must not free it.
const char *check_value(const char *name) {
    for (const auto &s : check_settings) {
        if (strcmp(s.name, name) != 0)
            continue;
        const char *given = getenv(name);
        // Only a value from the environment is judged here; check_all_settings judges the built-in
        // ones too.
        if (given && settings_refused(name, given))
            return NULL;
        return given ? given : s.builtin;
    }
    return NULL;
}

void check_all_settings(void) {
    for (const auto &s : check_settings) {
        const char *given = getenv(s.name);
        const char *value = given ? given : s.builtin;
        const char *reason = settings_refused(s.name, value);
        const char *source = given ? "environment" : "built-in";
        if (reason) {
            check_report(false, s.name,
                         check_format("'%s' (%s) is refused: %s", value, source, reason),
                         "correct it in /etc/default/robot or the environment");
            continue;
        }
        // An empty value is spelled out only where the table gives it a meaning: an empty
        // ROBOT_PEER_ADDRESS from the environment shows as "empty, any peer (environment)".
        std::string shown = value[0] || !s.empty ? value : check_format("empty, %s", s.empty);
        check_report(true, s.name, shown + " (" + source + ")");
    }
}
