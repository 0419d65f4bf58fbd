// robot-check's pieces: the lines it reports, the settings in force, the
// device files, and one check per device (check_*.cpp), run in order by
// robot_check.cpp.
#ifndef ROBOT_PROGRAMS_CHECK_H
#define ROBOT_PROGRAMS_CHECK_H

#include <string>
#include <sys/stat.h>

// The lines (check_report.cpp): one per check, ✓ or ✗ with the fix; with
// JSON on, kept for check_print_json instead of printed.
void check_report(bool ok, const std::string &subject, const std::string &detail,
                  const std::string &fix = "");
std::string check_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A value as the text lines show it: control characters and stray bytes
// escaped, so that no value can forge or colour a line.
std::string check_shown(const std::string &s);
// Runs a module's open function with its own progress line kept off the
// check's output.
int check_quietly(int (*open_device)(void));
void check_report_json(bool on);
bool check_all_passed(void);
void check_print_json(void);

// The settings (check_settings.cpp): the value in force of a setting, or
// NULL when the environment's is refused.
const char *check_value(const char *name);
void check_all_settings(void);

// The device files (check_devices.cpp).
std::string check_user(void);
void check_device_fault(const std::string &subject, const char *path, const char *group,
                        const std::string &missing);
std::string check_i2c_number(const char *bus);
// A device no group may open (check_access.cpp): "PATH is root:root, mode
// 0600: only root may open it", and the fix: a udev rule giving it to
// `group`, and `user` in that group.
std::string check_device_owner(const char *path, const struct stat &st);
std::string check_device_rule(const char *group, const std::string &user);
// Opens the controller's serial device and the I2C bus.
void check_devices(void);
bool check_link_opened(void);
// The clock (millis) when the controller's port had opened and the wait
// after it was over.
unsigned int check_link_waited_at(void);
bool check_i2c_opened(void);

// One check per device.
void check_controller(void); // check_controller.cpp
void check_move(void);
void check_switches(void); // check_switches.cpp
void check_rangers(void);  // check_rangers.cpp
void check_camera(void);   // check_camera.cpp
void check_network(void);  // check_network.cpp
void check_upload(bool connect);

#endif
