// The robot's device backend (platform/linux) against the emulated kernel:
// what each wiring call returns when the kernel answers as scripted. The
// backend keeps its devices for the life of the process, so every case
// runs in a child process of its own.
#include "kernel_emu.h"
#include "wiring.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

// Runs `body` in a child on the scripted kernel; returns what it printed
// (standard output and error together).
std::string in_child(const char *script, const std::function<void()> &body) {
    int p[2];
    if (pipe(p) != 0)
        return "pipe failed";
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        dup2(p[1], 2);
        close(p[0]);
        if (kernel_emu_script(script) == 0)
            body();
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    close(p[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "[child failed]";
    return out;
}

struct GpioCase {
    const char *script;
    int pin;
    const char *expected;       // the results, then what the backend reported
    const char *chip = nullptr; // ROBOT_GPIO_CHIP, or none
};

// Case names that stay the same from run to run (not the bytes of the
// pointers), so that ctest -R finds them again.
void PrintTo(const GpioCase &c, std::ostream *os) {
    *os << "script '" << c.script << "' pin " << c.pin;
    if (c.chip)
        *os << " chip " << c.chip;
}

class GpioCases : public ::testing::TestWithParam<GpioCase> {};

TEST_P(GpioCases, SwitchInputAsTheKernelAnswers) {
    const GpioCase &c = GetParam();
    std::string out = in_child(c.script, [&] {
        if (c.chip)
            setenv("ROBOT_GPIO_CHIP", c.chip, 1);
        int setup = wiringPiSetupGpio();
        pinMode(c.pin, INPUT);
        pullUpDnControl(c.pin, PUD_UP);
        int level = digitalRead(c.pin);
        printf("setup %d level %d\n", setup, level);
    });
    EXPECT_EQ(out, c.expected) << "script: " << c.script;
}

INSTANTIATE_TEST_SUITE_P(
    LinuxBackend, GpioCases,
    ::testing::Values(
        GpioCase{"", 4, "setup 0 level 1\n"}, GpioCase{"level=4:0", 4, "setup 0 level 0\n"},
        GpioCase{"layout=pi3 level=6:0", 6, "setup 0 level 0\n"},
        // Pi 5: no gpiochip0; the header is the chip labelled pinctrl-rp1.
        GpioCase{"layout=pi5 level=8:0", 8, "setup 0 level 0\n"},
        GpioCase{"layout=pi5", 4, "setup 0 level 1\n"},
        GpioCase{"layout=none", 4,
                 "no GPIO chip labelled pinctrl-bcm2835, pinctrl-bcm2711 or pinctrl-rp1 among "
                 "/dev/gpiochip*\nsetup -1 level 0\n"},
        GpioCase{"denied=gpio", 4,
                 "no GPIO chip labelled pinctrl-bcm2835, pinctrl-bcm2711 or pinctrl-rp1 among "
                 "/dev/gpiochip*\nsetup -1 level 0\n"},
        // A line another consumer holds reads low (a level, never an error).
        GpioCase{"busy=4:spi0", 4, "GPIO line 4 of gpiochip0: used by spi0\nsetup 0 level 0\n"},
        GpioCase{"", 58, "setup 0 level 0\n"},
        // A chip named in the settings is taken as it is, label or not.
        GpioCase{"layout=pi5 level=4:0", 4, "setup 0 level 0\n", "gpiochip11"},
        GpioCase{"layout=pi5", 4,
                 "GPIO chip /dev/gpiochip0: No such file or directory\nsetup -1 level 0\n",
                 "gpiochip0"},
        GpioCase{"", 4, "GPIO chip /dev/gpiochip7: No such file or directory\nsetup -1 level 0\n",
                 "gpiochip7"},
        GpioCase{"denied=gpio", 4,
                 "GPIO chip /dev/gpiochip0: Permission denied\nsetup -1 level 0\n", "gpiochip0"}));

TEST(LinuxBackend, PullSettingsReachTheLine) {
    std::string out = in_child("", [] {
        wiringPiSetupGpio();
        pinMode(5, INPUT);
        int floating = digitalRead(5);
        pullUpDnControl(5, PUD_UP);
        int up = digitalRead(5);
        pullUpDnControl(5, PUD_DOWN);
        printf("%d %d %d\n", floating, up, digitalRead(5));
    });
    EXPECT_EQ(out, "0 1 0\n");
}

struct I2cCase {
    const char *script;
    int addr;
    const char *expected; // setup, identity read, write, register 0 afterwards
};

void PrintTo(const I2cCase &c, std::ostream *os) {
    *os << "script '" << c.script << "' address " << c.addr;
}

class I2cCases : public ::testing::TestWithParam<I2cCase> {};

TEST_P(I2cCases, RangerRegistersAsTheKernelAnswers) {
    const I2cCase &c = GetParam();
    std::string out = in_child(c.script, [&] {
        int fd = wiringPiI2CSetup(c.addr);
        int identity = wiringPiI2CReadReg8(fd, 0);
        int wrote = wiringPiI2CWriteReg8(fd, 0, 81);
        printf("setup %s read %d write %d reg %d\n", fd >= 0 ? "ok" : "-1", identity, wrote,
               kernel_emu_i2c_reg(c.addr, 0));
    });
    EXPECT_EQ(out, c.expected) << "script: " << c.script;
}

INSTANTIATE_TEST_SUITE_P(
    LinuxBackend, I2cCases,
    ::testing::Values(I2cCase{"reg=0x70:0:6", 0x70, "setup ok read 6 write 0 reg 81\n"},
                      // Selecting an address nothing answers at succeeds; transfers fail.
                      I2cCase{"", 0x71, "setup ok read -1 write -1 reg 0\n"},
                      I2cCase{"i2c_busy=0x72 i2c=0x72", 0x72, "setup -1 read -1 write -1 reg 0\n"},
                      I2cCase{"denied=i2c i2c=0x70", 0x70, "setup -1 read -1 write -1 reg 0\n"},
                      I2cCase{"i2c_bus=/dev/i2c-3 i2c=0x70", 0x70,
                              "setup -1 read -1 write -1 reg 0\n"},
                      I2cCase{"", 0x80, "setup -1 read -1 write -1 reg -1\n"}));

TEST(LinuxBackend, SerialLineSetUpAsTheControllerWantsIt) {
    std::string out = in_child("", [] {
        int fd = serialOpen("/dev/ttyACM0", 115200);
        struct termios t;
        tcgetattr(fd, &t);
        int status = 0;
        ioctl(fd, TIOCMGET, &status);
        printf("fd %s speed %d vmin %d vtime %d raw %d dtr-rts %d\n", fd >= 0 ? "ok" : "-1",
               cfgetospeed(&t) == B115200, t.c_cc[VMIN], t.c_cc[VTIME],
               (t.c_lflag & (ICANON | ECHO)) == 0, status == (TIOCM_DTR | TIOCM_RTS));
    });
    EXPECT_EQ(out, "fd ok speed 1 vmin 0 vtime 100 raw 1 dtr-rts 1\n");
}

TEST(LinuxBackend, SerialBytesBothWaysAndTheReadTimeout) {
    std::string out = in_child("", [] {
        int fd = serialOpen("/dev/ttyACM0", 115200);
        kernel_emu_serial_feed("\x81\x7f", 2);
        int avail = serialDataAvail(fd);
        int a = serialGetchar(fd);
        int b = serialGetchar(fd);
        int64_t t0 = kernel_emu_now_us();
        int none = serialGetchar(fd);
        int64_t waited = kernel_emu_now_us() - t0;
        serialPutchar(fd, 0x80);
        serialPutchar(fd, 0x05);
        unsigned char sent[4] = {0};
        size_t n = kernel_emu_serial_sent(sent, sizeof sent);
        printf("avail %d got %d %d none %d after %lld us sent %zu %d %d\n", avail, a, b, none,
               (long long)waited, n, sent[0], sent[1]);
        serialClose(fd);
        printf("closed %d\n", serialDataAvail(fd));
    });
    EXPECT_EQ(out, "avail 2 got 129 127 none -1 after 10000000 us sent 2 128 5\nclosed -1\n");
}

TEST(LinuxBackend, SerialOpenFailures) {
    std::string out = in_child("denied=serial", [] {
        printf("%d %d %d\n", serialOpen("/dev/ttyACM0", 115200), serialOpen("/dev/ttyUSB0", 115200),
               serialOpen("/dev/ttyACM0", 12345));
    });
    EXPECT_EQ(out, "-1 -1 -1\n");
}

// millis counts the program's sleeps as they last, also where they last
// longer than asked.
TEST(LinuxBackend, MillisCountsTheSleepsAsTheyLast) {
    std::string out = in_child("oversleep=3000", [] {
        unsigned int t0 = millis();
        usleep(66000);
        unsigned int t1 = millis();
        usleep(500);
        printf("%u %u\n", t1 - t0, millis() - t1);
    });
    EXPECT_EQ(out, "69 3\n");
}

} // namespace
