// The device files: the controller's serial device and the I2C bus opened
// as the programs open them, and why one did not open.
#include "arduino.h"
#include "check.h"
#include "devices/controller.h"
#include "devices/ranger.h"
#include "wiring.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static bool check_link;
static bool check_i2c;
// The clock (millis) when arduino_open returned: its port open and the
// wait after it over.
static unsigned int check_link_at;

std::string check_user(void) {
    const struct passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "$USER";
}

// Why the device at `path` did not open, from the file itself: `group` is
// the group that usually owns such a device, `missing` what to do when it
// is not there.
void check_device_fault(const std::string &subject, const char *path, const char *group,
                        const std::string &missing) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int err = errno;
    if (fd >= 0) {
        close(fd);
        check_report(false, subject, check_format("%s opens, but not as this device", path),
                     "check that the setting names the right device");
        return;
    }
    if (err == ENOENT) {
        check_report(false, subject, check_format("%s is missing", path), missing);
        return;
    }
    if (err == EACCES || err == EPERM) {
        struct stat st;
        bool known = stat(path, &st) == 0;
        const struct group *gr = known ? getgrgid(st.st_gid) : NULL;
        if (known &&
            (gr == NULL || strcmp(gr->gr_name, "root") == 0 || (st.st_mode & 060) != 060)) {
            // No group may open it: joining one would not help.
            check_report(false, subject, check_device_owner(path, st),
                         check_device_rule(group, check_user()));
            return;
        }
        std::string owner = gr && strcmp(gr->gr_name, "root") != 0 ? gr->gr_name : group;
        check_report(false, subject,
                     check_format("%s may not be opened for reading and writing by %s", path,
                                  check_user().c_str()),
                     "sudo usermod -aG " + owner + " " + check_user() + ", then log in again");
        return;
    }
    check_report(false, subject, check_format("%s: %s", path, strerror(err)),
                 "check the device and its driver (dmesg)");
}

// The bus number of /dev/i2c-N, for i2cdetect.
std::string check_i2c_number(const char *bus) {
    const char *dash = strrchr(bus, '-');
    return dash ? dash + 1 : "1";
}

bool check_link_opened(void) {
    return check_link;
}

unsigned int check_link_waited_at(void) {
    return check_link_at;
}

bool check_i2c_opened(void) {
    return check_i2c;
}

void check_devices(void) {
    const char *serial = check_value("ROBOT_SERIAL_DEVICE");
    if (serial) {
        check_link = check_quietly(arduino_open) == 0;
        check_link_at = millis();
    }
    if (!serial)
        check_report(false, "serial device", "not tried: its setting is refused",
                     "correct ROBOT_SERIAL_DEVICE");
    else if (check_link)
        check_report(
            true, "serial device",
            check_format("%s opened for reading and writing at %d baud", serial, CONTROLLER_BAUD));
    else
        check_device_fault("serial device", serial, "dialout",
                           "plug in the motor controller's USB cable (ls /dev/ttyACM* /dev/ttyUSB* "
                           "shows where it is) or set ROBOT_SERIAL_DEVICE");

    const char *bus = check_value("ROBOT_I2C_BUS");
    if (!bus)
        check_report(false, "I2C bus", "not tried: its setting is refused",
                     "correct ROBOT_I2C_BUS");
    else if ((check_i2c = wiringPiI2CSetup(RANGER_ADDRESS_LEFT) >= 0))
        check_report(true, "I2C bus", check_format("%s opened for reading and writing", bus));
    else
        check_device_fault("I2C bus", bus, "i2c",
                           "enable I2C: sudo raspi-config nonint do_i2c 0 (or raspi-config, "
                           "Interface Options, I2C), then reboot");
}
