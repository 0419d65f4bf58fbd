// Settings that differ from robot to robot: the controller's serial device,
// the I2C bus, the GPIO chip, the camera, the signal receiver's bind and
// peer addresses, the upload account and host; and the timings of this
// robot's parts: the rangers' wait after the ranging command, the wait
// after the controller's port opened, the camera's frames dropped after
// it opened.
//
// Each has a built-in value, fixed and checked when the project is
// configured, and may be given at run time in the environment variable of
// the same name (ROBOT_I2C_BUS, ...); the service unit reads them from
// /etc/default/robot. A value from the environment is checked by the same
// rules as at configure time. The simulator's builds take the built-in
// values only, but for the timings, which robot-sim gives them.
#ifndef ROBOT_PLATFORM_SETTINGS_H
#define ROBOT_PLATFORM_SETTINGS_H

#ifdef __cplusplus
extern "C" {
#endif

// Why `value` is refused for the setting `name`, or NULL when it is good.
const char *settings_refused(const char *name, const char *value);

// Checks every setting the environment gives. Returns 0, or -1 after one
// line on standard error naming the first bad one. Called first thing by
// each program, before any device is opened.
int settings_check(void);

// The value of the setting `name`: the environment's when given, else
// `builtin`. Returns 0, or -1 (`*value` untouched) after one line on
// standard error when the environment's value is refused.
int settings_get(const char *name, const char *builtin, const char **value);

// The same for a setting that is a whole number.
int settings_get_number(const char *name, const char *builtin, int *value);

#ifdef __cplusplus
}
#endif

#endif
