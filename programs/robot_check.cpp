// robot-check: what of the robot works, one line per check, and for each
// that does not, the one thing to do about it. It opens every device the
// mission programs use, in their order, through the same modules and
// backend, so a ✓ here means the programs will find the device too. The
// wheels move only with --move.
//
//   robot-check [--json] [--move] [--upload]
//
// Exit status 0 when every check passed, 1 when one failed, 2 for a
// command line it cannot use.
#include "arduino.h"
#include "camera.h"
#include "devices/controller.h"
#include "devices/gpio_chip.h"
#include "devices/ranger.h"
#include "devices/signal_port.h"
#include "devices/switches.h"
#include "io.h"
#include "net_config.h"
#include "platform_config.h"
#include "request.h"
#include "settings.h"
#include "upload_config.h"
#include "uss.h"
#include "wiring.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/gpio.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

struct check_line {
    bool ok;
    std::string subject;
    std::string detail;
    std::string fix;
};

static std::vector<check_line> check_lines;
static bool check_json;

static void check_report(bool ok, const std::string &subject, const std::string &detail,
                         const std::string &fix = "") {
    check_lines.push_back({ok, subject, detail, fix});
    if (check_json)
        return;
    printf("%s %s: %s", ok ? "✓" : "✗", subject.c_str(), detail.c_str());
    if (!ok && !fix.empty())
        printf(" → %s", fix.c_str());
    printf("\n");
    fflush(stdout);
}

static std::string check_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
static std::string check_format(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Runs a module's open function with its own progress line kept off the
// check's output.
static int check_quietly(int (*open_device)(void)) {
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0) {
        if (saved >= 0)
            close(saved);
        if (null >= 0)
            close(null);
        return open_device();
    }
    dup2(null, STDOUT_FILENO);
    close(null);
    int result = open_device();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return result;
}

// ---- settings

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
};

// The value in force of a setting, or NULL when the environment's is refused.
static const char *check_value(const char *name) {
    for (const auto &s : check_settings) {
        if (strcmp(s.name, name) != 0)
            continue;
        const char *given = getenv(name);
        if (given && settings_refused(name, given))
            return NULL;
        return given ? given : s.builtin;
    }
    return NULL;
}

static void check_all_settings(void) {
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
        std::string shown = value[0] || !s.empty ? value : check_format("empty, %s", s.empty);
        check_report(true, s.name, shown + " (" + source + ")");
    }
}

// ---- device files

static std::string check_user(void) {
    const struct passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "$USER";
}

// Why the device at `path` did not open, from the file itself: `group` is
// the group that usually owns such a device, `missing` what to do when it
// is not there.
static void check_device_fault(const std::string &subject, const char *path, const char *group,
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
        const struct group *gr = stat(path, &st) == 0 ? getgrgid(st.st_gid) : NULL;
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
static std::string check_i2c_number(const char *bus) {
    const char *dash = strrchr(bus, '-');
    return dash ? dash + 1 : "1";
}

static bool check_link;
static bool check_i2c;
static bool check_gpio;

static void check_devices(void) {
    const char *serial = check_value("ROBOT_SERIAL_DEVICE");
    if (!serial)
        check_report(false, "serial device", "not tried: its setting is refused",
                     "correct ROBOT_SERIAL_DEVICE");
    else if ((check_link = check_quietly(arduino_open) == 0))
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

// ---- motor controller

static const char *check_mode_name(run_state_t mode) {
    static const char *const names[] = {"stop", "straight", "rotate", "mode 3", "mode 4"};
    return mode >= RUN_STOP && mode <= RUN_MODE4 ? names[mode] : "?";
}

#define CHECK_STR(x) #x
#define CHECK_NUMBER(x) CHECK_STR(x)
static const char *const check_silent_fix =
    "check that the controller's firmware runs and answers at " CHECK_NUMBER(
        CONTROLLER_BAUD) " baud, "
                         "and that no mission program or robot@ service uses the link meanwhile";

// A board that restarts when its port opens answers only once its boot
// loader has ended. Asks until it answers (at most 5 s after the open) and,
// when the wait in force is too short, says the one to set. The queries go
// past the requests' silence rule, which would end the check at 3 s.
static void check_controller_wakes(void) {
    int wait_ms = 0;
    if (settings_get_number("ROBOT_ARDUINO_WAIT_MS", ROBOT_ARDUINO_WAIT_MS, &wait_ms) != 0)
        return;
    for (int after = wait_ms; after <= 5000; after += 100) {
        command_data_t answer, query = {CMD_GET_BATT, 0, 0};
        arduino_clear();
        arduino_send(query);
        usleep(50000);
        if (arduino_receive(&answer) == 0) {
            if (after > wait_ms)
                check_report(false, "motor controller",
                             check_format("answers only %.1f s after its port opened "
                                          "(ROBOT_ARDUINO_WAIT_MS %d)",
                                          after / 1000.0, wait_ms),
                             check_format("it restarts when its port opens: set "
                                          "ROBOT_ARDUINO_WAIT_MS=%d in /etc/default/robot",
                                          (after + 499) / 100 * 100));
            return;
        }
        usleep(50000);
    }
}

static void check_controller(void) {
    if (!check_link) {
        check_report(false, "motor controller", "not asked: the serial device did not open",
                     "see the serial device line above");
        return;
    }
    check_controller_wakes();
    double volts;
    if (request_get_batt(&volts) == 0)
        check_report(true, "motor controller", check_format("battery %.2f V", volts));
    else
        check_report(false, "motor controller", "no answer to the battery query within 50 ms",
                     check_silent_fix);
    run_state_t mode;
    int value1, value2;
    if (request_get_runmode(&mode, &value1, &value2) == 0)
        check_report(true, "motor controller",
                     check_format("status %s (%d, %d)", check_mode_name(mode), value1, value2));
    else
        check_report(false, "motor controller", "no answer to the status query within 50 ms",
                     check_silent_fix);
    request_set_runmode(RUN_STOP, 0, 0);
    check_report(true, "motor controller", "stop sent");
}

// ---- GPIO

static const char *const check_gpio_labels[] = GPIO_CHIP_LABELS;

// Names and labels of the GPIO chips this user may open, in `chips`; the
// one the backend takes (named, or the first with a header's label) in
// `*taken`. Returns whether any chip refused this user.
static bool check_gpio_chips(const char *named, std::vector<std::string> *chips,
                             std::string *taken) {
    bool refused = false;
    for (int n = 0; n < 64; n++) {
        std::string name = "gpiochip" + std::to_string(n);
        int fd = open(("/dev/" + name).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            refused = refused || errno == EACCES;
            continue;
        }
        struct gpiochip_info info;
        memset(&info, 0, sizeof info);
        bool known = ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0;
        close(fd);
        if (!known)
            continue;
        info.label[sizeof info.label - 1] = '\0';
        chips->push_back(name + " (" + info.label + ")");
        bool header = false;
        for (const char *label : check_gpio_labels)
            header = header || strcmp(info.label, label) == 0;
        if (taken->empty() && (named[0] ? name == named : header))
            *taken = chips->back();
    }
    return refused;
}

static void check_switches(void) {
    const char *named = check_value("ROBOT_GPIO_CHIP");
    if (!named) {
        check_report(false, "GPIO chip", "not tried: its setting is refused",
                     "correct ROBOT_GPIO_CHIP");
    } else {
        check_gpio = check_quietly(io_open) == 0;
        std::vector<std::string> chips;
        std::string taken;
        bool refused = check_gpio_chips(named, &chips, &taken);
        std::string seen;
        for (const auto &chip : chips)
            seen += (seen.empty() ? "" : ", ") + chip;
        if (seen.empty())
            seen = "none";
        if (check_gpio)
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
    static const int pins[] = {SWITCH_PIN_1, SWITCH_PIN_2, SWITCH_PIN_3};
    int levels[3] = {1, 1, 1};
    if (check_gpio)
        io_get_sw(&levels[0], &levels[1], &levels[2]);
    for (int i = 0; i < 3; i++) {
        std::string subject = check_format("switch %d (GPIO %d)", i + 1, pins[i]);
        if (!check_gpio)
            check_report(false, subject, "not read: the GPIO chip is not set up",
                         "see the GPIO chip line above");
        else
            check_report(true, subject,
                         check_format("level %d (%s)", levels[i],
                                      levels[i] ? "open, pulled up" : "closed, pulled low"));
    }
}

// ---- rangers

// How long the ranger at `handle` stays off the bus after the ranging
// command: the milliseconds until its result register answers, in steps
// of 5 ms, or -1 when it does not within 500 ms.
static int check_ranging_ms(int handle) {
    if (wiringPiI2CWriteReg8(handle, RANGER_REG_COMMAND, RANGER_RANGE_CM) < 0)
        return -1;
    for (int ms = 0; ms <= 500; ms += 5) {
        if (wiringPiI2CReadReg8(handle, RANGER_REG_HIGH) >= 0)
            return ms;
        usleep(5000);
    }
    return -1;
}

// The reading of a ranger that answered its identity, and how soon it
// answers after the ranging command against the wait in force.
static void check_ranger_reading(const std::string &subject, int handle, int (*open_ranger)(void),
                                 int (*read_ranger)(void)) {
    int wait_ms = 50;
    settings_get_number("ROBOT_USS_WAIT_MS", ROBOT_USS_WAIT_MS, &wait_ms);
    int ranging = check_ranging_ms(handle);
    if (ranging > wait_ms) {
        check_report(false, subject,
                     check_format("identity %d, but it answers only %d ms after the ranging "
                                  "command (ROBOT_USS_WAIT_MS %d): every reading is -1",
                                  RANGER_IDENTITY, ranging, wait_ms),
                     check_format("set ROBOT_USS_WAIT_MS=%d in /etc/default/robot", ranging + 10));
        return;
    }
    check_quietly(open_ranger);
    int distance = read_ranger();
    if (distance < 0)
        check_report(
            false, subject,
            check_format("identity %d, but one ranging gave no valid reading", RANGER_IDENTITY),
            "leave 21 to 605 cm free in front of it and check its power");
    else
        check_report(true, subject, check_format("identity %d, %d cm", RANGER_IDENTITY, distance));
}

static void check_rangers(void) {
    static const struct {
        const char *name;
        int address;
        int (*open_ranger)(void);
        int (*read_ranger)(void);
    } rangers[] = {
        {"left", RANGER_ADDRESS_LEFT, uss_open_l, uss_get_l},
        {"right", RANGER_ADDRESS_RIGHT, uss_open_r, uss_get_r},
        {"back", RANGER_ADDRESS_BACK, uss_open_b, uss_get_b},
        {"second back", RANGER_ADDRESS_BACK2, uss_open_b2, uss_get_b2},
    };
    const char *bus = check_value("ROBOT_I2C_BUS");
    for (const auto &r : rangers) {
        std::string subject =
            check_format("ranger %s (address %d, 0x%02x)", r.name, r.address, r.address);
        int handle = check_i2c ? wiringPiI2CSetup(r.address) : -1;
        // The handle is the backend's, kept like the programs keep theirs:
        // the device calls have no close for it.
        int identity = handle >= 0 ? wiringPiI2CReadReg8(handle, RANGER_REG_IDENTITY) : -1;
        if (!check_i2c) {
            check_report(false, subject, "not asked: the I2C bus did not open",
                         "see the I2C bus line above");
        } else if (identity < 0) {
            check_report(false, subject, "no answer",
                         check_format("check its wiring and address: sudo i2cdetect -y %s lists "
                                      "the addresses that answer",
                                      check_i2c_number(bus ? bus : "").c_str()));
        } else if (identity != RANGER_IDENTITY) {
            check_report(
                false, subject,
                check_format("its identity register reads %d, not %d", identity, RANGER_IDENTITY),
                check_format("another device answers at 0x%02x: give the ranger that "
                             "address or move the other device",
                             r.address));
        } else {
            check_ranger_reading(subject, handle, r.open_ranger, r.read_ranger);
        }
    }
}

// ---- camera

static void check_camera(void) {
    const char *camera = check_value("ROBOT_CAMERA");
    if (!camera) {
        check_report(false, "camera", "not tried: its setting is refused", "correct ROBOT_CAMERA");
        return;
    }
    bool index = strspn(camera, "0123456789") == strlen(camera);
    std::string subject = index ? check_format("camera %s", camera) : "camera pipeline";
    cv::VideoCapture cap;
    cv::Mat frame;
    if (!platform_camera_open(cap, 0) || !cap.read(frame) || frame.empty()) {
        std::string csi = "for a CSI camera set ROBOT_CAMERA to the libcamerasrc pipeline "
                          "(docs/robot.md, A CSI camera)";
        if (!index) {
            check_report(false, subject, "the pipeline gave no frame",
                         "try it with gst-launch-1.0 and check that gstreamer1.0-libcamera is "
                         "installed");
            return;
        }
        std::string path = "/dev/video" + std::string(camera);
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        int err = errno;
        if (fd >= 0)
            close(fd);
        if (fd < 0 && err == ENOENT)
            check_report(false, subject, path + " is missing", "plug in a USB camera, " + csi);
        else if (fd < 0 && (err == EACCES || err == EPERM))
            check_report(false, subject,
                         path + " may not be opened for reading and writing by " + check_user(),
                         "sudo usermod -aG video " + check_user() + ", then log in again");
        else
            check_report(false, subject, "it opened but gave no frame", csi);
        return;
    }
    mkdir("img", 0777);
    if (!cv::imwrite("img/check.jpg", frame))
        check_report(false, subject,
                     check_format("a %dx%d frame, but img/check.jpg could not be written",
                                  frame.cols, frame.rows),
                     "run robot-check from a directory this user may write to");
    else
        check_report(
            true, subject,
            check_format("one %dx%d frame written to img/check.jpg", frame.cols, frame.rows));
}

// ---- network and upload

static void check_network(void) {
    const char *bind_address = check_value("ROBOT_BIND_ADDRESS");
    const char *peer = check_value("ROBOT_PEER_ADDRESS");
    if (!bind_address) {
        check_report(false, "signal port", "not tried: its setting is refused",
                     "correct ROBOT_BIND_ADDRESS");
    } else {
        int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_port = htons(SIGNAL_PORT);
        addr.sin_addr.s_addr = inet_addr(bind_address);
        int err = 0;
        if (sock < 0 || setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            bind(sock, (struct sockaddr *)&addr, sizeof addr) != 0)
            err = errno;
        if (sock >= 0)
            close(sock);
        std::string where = check_format("%s:%d", bind_address, SIGNAL_PORT);
        if (err == 0)
            check_report(true, "signal port", where + " is this robot's and free");
        else if (err == EADDRNOTAVAIL)
            check_report(false, "signal port",
                         check_format("%s is not one of this robot's addresses", bind_address),
                         "set ROBOT_BIND_ADDRESS to one that hostname -I shows");
        else if (err == EADDRINUSE)
            check_report(false, "signal port", where + " is taken",
                         check_format("end the program that holds it (sudo ss -ltnp 'sport = "
                                      ":%d' names it), such as a running robot@ service",
                                      SIGNAL_PORT));
        else
            check_report(false, "signal port", where + ": " + strerror(err),
                         "check the robot's network set-up");
    }
    if (peer)
        check_report(true, "recognition peer",
                     peer[0] ? check_format("only %s is let in", peer)
                             : "any peer that reaches the signal port is let in");
}

// `ssh -o BatchMode=yes ACCOUNT@HOST true`, run without a shell and bounded
// by its connect timeout. Returns its exit status (-1 when it could not
// run) and the first line it wrote on standard error in `*said`.
static int check_ssh(const std::string &target, std::string *said) {
    int out[2];
    if (pipe(out) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        execlp("ssh", "ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "--", target.c_str(),
               "true", (char *)NULL);
        _exit(127);
    }
    close(out[1]);
    char text[512];
    ssize_t n;
    std::string err;
    while ((n = read(out[0], text, sizeof text)) > 0)
        err.append(text, (size_t)n);
    close(out[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    err.erase(std::min(err.find_first_of("\r\n"), err.size()));
    *said = err;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static void check_upload(bool connect) {
    const char *account = check_value("ROBOT_UPLOAD_ACCOUNT");
    const char *host = check_value("ROBOT_UPLOAD_HOST");
    if (!account || !host) {
        check_report(false, "upload", "not tried: its settings are refused",
                     "correct ROBOT_UPLOAD_ACCOUNT and ROBOT_UPLOAD_HOST");
        return;
    }
    std::string target = std::string(account) + "@" + host;
    if (!connect) {
        check_report(true, "upload",
                     "info_number.data goes to " + target +
                         ":./info/ (the login is tried with --upload)");
        return;
    }
    std::string said;
    int status = check_ssh(target, &said);
    if (status == 0)
        check_report(true, "upload", "key login to " + target + " works");
    else if (status == 127)
        check_report(false, "upload", "ssh could not be run",
                     "sudo apt-get install openssh-client");
    else
        check_report(false, "upload",
                     "no key login to " + target + (said.empty() ? "" : ": " + said),
                     "install the robot's key there: ssh-copy-id " + target +
                         " (docs/robot.md, The upload key)");
}

// ---- moving

// Polls the status until the motion has ended; false when it does not
// within about 10 s.
static bool check_motion_ends(void) {
    for (int i = 0; i < 200; i++) {
        run_state_t mode = RUN_STRAIGHT;
        int value1, value2;
        if (request_get_runmode(&mode, &value1, &value2) == 0 && mode == RUN_STOP)
            return true;
    }
    return false;
}

static void check_move(void) {
    if (!check_link) {
        check_report(false, "move", "not tried: the serial device did not open",
                     "see the serial device line above");
        return;
    }
    arduino_stop_on_signal();
    request_set_runmode(RUN_STRAIGHT, 15, 10);
    bool forward = check_motion_ends();
    request_set_runmode(RUN_STRAIGHT, 15, -10);
    bool back = forward && check_motion_ends();
    request_set_runmode(RUN_STOP, 0, 0);
    if (forward && back)
        check_report(true, "move", "10 cm forward and back, then stopped");
    else
        check_report(false, "move", "the controller did not report the end of a motion; stop sent",
                     "lift the robot and check the motors, their power and the controller");
}

// ---- output

static std::string check_json_text(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += (char)c;
        else if (c < 0x20)
            out += check_format("\\u%04x", c);
        else
            out += (char)c;
    }
    return out + "\"";
}

static bool check_all_passed(void) {
    for (const auto &line : check_lines)
        if (!line.ok)
            return false;
    return true;
}

static void check_print_json(void) {
    printf("{\"ok\":%s,\"checks\":[", check_all_passed() ? "true" : "false");
    for (size_t i = 0; i < check_lines.size(); i++) {
        const check_line &line = check_lines[i];
        printf("%s{\"ok\":%s,\"check\":%s,\"detail\":%s,\"fix\":%s}", i ? "," : "",
               line.ok ? "true" : "false", check_json_text(line.subject).c_str(),
               check_json_text(line.detail).c_str(),
               check_json_text(line.ok ? "" : line.fix).c_str());
    }
    printf("]}\n");
}

int main(int argc, char **argv) {
    bool move = false, upload = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--json") == 0)
            check_json = true;
        else if (strcmp(argv[i], "--move") == 0)
            move = true;
        else if (strcmp(argv[i], "--upload") == 0)
            upload = true;
        else {
            fprintf(stderr, "usage: robot-check [--json] [--move] [--upload]\n");
            return 2;
        }
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    check_all_settings();
    check_devices();
    check_controller();
    check_switches();
    check_rangers();
    check_camera();
    check_network();
    check_upload(upload);
    if (move)
        check_move();
    if (check_json)
        check_print_json();
    return check_all_passed() ? 0 : 1;
}
