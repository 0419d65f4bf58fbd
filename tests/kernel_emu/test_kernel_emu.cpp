// The emulation at the kernel's interface: the ioctls, reads and writes a
// program makes, and what the kernel answers to them.
#include "kernel_emu.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

// The errno of a call that failed, 0 when it succeeded.
int err_of(int result) {
    // errno only means something after a failure, so it is read just when the result is negative.
    // Pass the call itself as the argument: another library call in between could overwrite errno.
    return result < 0 ? errno : 0;
}

// The result is handed back unchecked, so a test can ask err_of why the open failed. O_CLOEXEC is
// what DescriptorsAreRealOnes later finds again through F_GETFD.
int open_chip(const char *path) {
    return open(path, O_RDWR | O_CLOEXEC);
}

// Builds a valid request for a single line, which tests then spoil one field at a time. The
// zeroing matters: a set padding word is refused with EINVAL, as MalformedRequestsAreRefused
// shows. The consumer name is what line_info reports while the line is held.
struct gpio_v2_line_request line_request(unsigned offset, uint64_t flags) {
    struct gpio_v2_line_request req;
    memset(&req, 0, sizeof req);
    req.offsets[0] = offset;
    req.num_lines = 1;
    snprintf(req.consumer, sizeof req.consumer, "robot");
    req.config.flags = flags;
    return req;
}

// Requests one line; returns the request's fd or -errno.
int request_line(int chip, unsigned offset, uint64_t flags) {
    // The fd in req.fd is separate from the chip's and holds the line until it is closed. Folding
    // the error into the result as -errno lets a test compare one number, such as -EBUSY.
    struct gpio_v2_line_request req = line_request(offset, flags);
    if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req) < 0)
        return -errno;
    return req.fd;
}

int line_value(int request) {
    struct gpio_v2_line_values v;
    memset(&v, 0, sizeof v);
    v.mask = 1;
    if (ioctl(request, GPIO_V2_LINE_GET_VALUES_IOCTL, &v) < 0)
        return -errno;
    return (int)(v.bits & 1);
}

// Needs no request on the line, so it also works on free lines and on those the script marks busy.
// The check is an EXPECT because ASSERT cannot be used in a function that returns a value; after a
// failure the caller goes on with the zeroed struct.
struct gpio_v2_line_info line_info(int chip, unsigned offset) {
    struct gpio_v2_line_info info;
    memset(&info, 0, sizeof info);
    info.offset = offset;
    EXPECT_EQ(ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info), 0) << strerror(errno);
    return info;
}

const uint64_t in = GPIO_V2_LINE_FLAG_INPUT;
const uint64_t out = GPIO_V2_LINE_FLAG_OUTPUT;
const uint64_t up = GPIO_V2_LINE_FLAG_BIAS_PULL_UP;

// One device path under one board layout. When err is not 0 the test stops after the open, so
// label and lines are then only placeholders.
struct LayoutCase {
    const char *layout;
    const char *path;
    int err; // of the open
    const char *label;
    unsigned lines;
};

// Case names that stay the same from run to run (not the bytes of the
// pointers), so that ctest -R finds them again.
void PrintTo(const LayoutCase &c, std::ostream *os) {
    *os << "layout '" << c.layout << "' " << c.path;
}

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, ChipsAreWhereTheBoardHasThem) {
    const LayoutCase &c = GetParam();
    ASSERT_EQ(kernel_emu_script((std::string("layout=") + c.layout).c_str()), 0);
    int fd = open_chip(c.path);
    ASSERT_EQ(err_of(fd), c.err);
    if (fd < 0)
        return;
    struct gpiochip_info info;
    // Filled with 0xff rather than zeros, so a name or label that the ioctl leaves unwritten or
    // unterminated cannot pass as an empty or complete string.
    memset(&info, 0xff, sizeof info);
    ASSERT_EQ(ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info), 0);
    // Skips the five characters of "/dev/": "/dev/gpiochip11" leaves "gpiochip11", the name the
    // chip must give itself.
    EXPECT_STREQ(info.name, c.path + 5);
    EXPECT_STREQ(info.label, c.label);
    EXPECT_EQ(info.lines, c.lines);
    close(fd);
}

// The refused paths cover a layout without that chip number, one without chips, a number past
// those present, and "gpiochip0x", which must not be taken for gpiochip0 by its beginning.
INSTANTIATE_TEST_SUITE_P(
    KernelEmu, Layouts,
    ::testing::Values(LayoutCase{"pi3", "/dev/gpiochip0", 0, "pinctrl-bcm2835", 54},
                      LayoutCase{"pi4", "/dev/gpiochip0", 0, "pinctrl-bcm2711", 58},
                      LayoutCase{"pi4", "/dev/gpiochip1", 0, "raspberrypi-exp-gpio", 8},
                      LayoutCase{"pi5", "/dev/gpiochip0", ENOENT, "", 0},
                      LayoutCase{"pi5", "/dev/gpiochip11", 0, "pinctrl-rp1", 54},
                      LayoutCase{"pi5", "/dev/gpiochip10", 0, "gpio-brcmstb@107d508500", 32},
                      LayoutCase{"none", "/dev/gpiochip0", ENOENT, "", 0},
                      LayoutCase{"pi4", "/dev/gpiochip7", ENOENT, "", 0},
                      LayoutCase{"pi4", "/dev/gpiochip0x", ENOENT, "", 0}));

TEST(KernelEmuGpio, InputReadsItsBiasOrTheScriptedLevel) {
    ASSERT_EQ(kernel_emu_script("level=6:0"), 0);
    int chip = open_chip("/dev/gpiochip0");
    ASSERT_GE(chip, 0);
    int pulled = request_line(chip, 4, in | up);
    int floating = request_line(chip, 5, in);
    int pressed = request_line(chip, 6, in | up);
    int inverted = request_line(chip, 7, in | up | GPIO_V2_LINE_FLAG_ACTIVE_LOW);
    EXPECT_EQ(line_value(pulled), 1);
    EXPECT_EQ(line_value(floating), 0);
    EXPECT_EQ(line_value(pressed), 0);
    EXPECT_EQ(line_value(inverted), 0);

    struct gpio_v2_line_info info = line_info(chip, 4);
    EXPECT_STREQ(info.name, "GPIO4");
    EXPECT_STREQ(info.consumer, "robot");
    EXPECT_EQ(info.flags, GPIO_V2_LINE_FLAG_USED | in | up);
    for (int fd : {pulled, floating, pressed, inverted})
        close(fd);
    // Closing the request's fd is what releases the line, so both the used flag and the consumer
    // must be gone although the chip is still open.
    info = line_info(chip, 4);
    EXPECT_FALSE(info.flags & GPIO_V2_LINE_FLAG_USED);
    EXPECT_STREQ(info.consumer, "");
    close(chip);
}

TEST(KernelEmuGpio, ALineHasOneHolder) {
    ASSERT_EQ(kernel_emu_script("busy=8:spi0 CS0"), -1); // the script splits at spaces
    ASSERT_EQ(kernel_emu_script("busy=8:spi0"), 0);
    int chip = open_chip("/dev/gpiochip0");
    int first = request_line(chip, 4, in);
    ASSERT_GE(first, 0);
    EXPECT_EQ(request_line(chip, 4, in | up), -EBUSY);
    EXPECT_EQ(request_line(chip, 8, in), -EBUSY);
    EXPECT_STREQ(line_info(chip, 8).consumer, "spi0");

    // Both offsets of one request must be free and distinct.
    struct gpio_v2_line_request req = line_request(5, in);
    req.offsets[1] = 5;
    req.num_lines = 2;
    EXPECT_EQ(err_of(ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req)), EBUSY);
    // The refused request must leave nothing behind: offset 5 was free when first looked at, and
    // must not stay held after the second entry failed.
    EXPECT_EQ(line_info(chip, 5).flags & GPIO_V2_LINE_FLAG_USED, 0u);

    close(first);
    int again = request_line(chip, 4, in);
    EXPECT_GE(again, 0);
    close(again);
    close(chip);
}

struct FlagsCase {
    uint64_t flags;
    int err;
};

// std::hex sticks to the stream, so std::dec has to come before the errno; otherwise EINVAL, 22,
// would be printed as 16.
void PrintTo(const FlagsCase &c, std::ostream *os) {
    *os << "flags 0x" << std::hex << c.flags << std::dec << " errno " << c.err;
}

class Flags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(Flags, RequestAndSetConfigCheckThemAlike) {
    ASSERT_EQ(kernel_emu_script(""), 0);
    int chip = open_chip("/dev/gpiochip0");
    int fd = request_line(chip, 4, GetParam().flags);
    EXPECT_EQ(fd < 0 ? -fd : 0, GetParam().err);
    // The line has to be given back here, or the plain request below would fail with EBUSY and the
    // set-config half would never be tested.
    if (fd >= 0)
        close(fd);
    int line = request_line(chip, 4, in);
    ASSERT_GE(line, 0);
    struct gpio_v2_line_config config;
    memset(&config, 0, sizeof config);
    config.flags = GetParam().flags;
    EXPECT_EQ(err_of(ioctl(line, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config)), GetParam().err);
    close(line);
    close(chip);
}

// Zero flags are accepted, but a bias without a direction is not. Drive flags need an output, edge
// detection needs an input, and two biases or two drives exclude each other. The hardware clock
// flag is a known one that is not supported, hence EOPNOTSUPP instead of EINVAL.
INSTANTIATE_TEST_SUITE_P(
    KernelEmu, Flags,
    ::testing::Values(
        FlagsCase{in | up, 0}, FlagsCase{0, 0}, FlagsCase{out | GPIO_V2_LINE_FLAG_OPEN_DRAIN, 0},
        FlagsCase{in | out, EINVAL}, FlagsCase{out | GPIO_V2_LINE_FLAG_EDGE_RISING, EINVAL},
        FlagsCase{up, EINVAL}, FlagsCase{in | up | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, EINVAL},
        FlagsCase{in | GPIO_V2_LINE_FLAG_BIAS_DISABLED | up, EINVAL},
        FlagsCase{in | GPIO_V2_LINE_FLAG_OPEN_DRAIN, EINVAL},
        FlagsCase{out | GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE, EINVAL},
        FlagsCase{in | GPIO_V2_LINE_FLAG_USED, EINVAL}, FlagsCase{in | ((uint64_t)1 << 20), EINVAL},
        FlagsCase{in | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE, EOPNOTSUPP}));

// The request is built afresh before each new kind of fault, so that an EINVAL can only come from
// the field just changed. The two line counts can share one request because the second overwrites
// the first.
TEST(KernelEmuGpio, MalformedRequestsAreRefused) {
    ASSERT_EQ(kernel_emu_script(""), 0);
    int chip = open_chip("/dev/gpiochip0");
    struct gpio_v2_line_request req = line_request(4, in);
    req.num_lines = 0;
    EXPECT_EQ(err_of(ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req)), EINVAL);
    req.num_lines = GPIO_V2_LINES_MAX + 1;
    EXPECT_EQ(err_of(ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req)), EINVAL);
    req = line_request(58, in); // one past the Pi 4's lines
    EXPECT_EQ(err_of(ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req)), EINVAL);
    req = line_request(4, in);
    req.padding[2] = 1;
    EXPECT_EQ(err_of(ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req)), EINVAL);
    req = line_request(4, in);
    req.config.num_attrs = GPIO_V2_LINE_NUM_ATTRS_MAX + 1;
    EXPECT_EQ(err_of(ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req)), EINVAL);

    struct gpio_v2_line_info info;
    memset(&info, 0, sizeof info);
    info.offset = 58;
    EXPECT_EQ(err_of(ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info)), EINVAL);
    // The v1 interface is not there.
    struct gpiohandle_request v1;
    memset(&v1, 0, sizeof v1);
    EXPECT_EQ(err_of(ioctl(chip, GPIO_GET_LINEHANDLE_IOCTL, &v1)), EINVAL);
    close(chip);
}

TEST(KernelEmuGpio, SetConfigChangesTheBiasAndKeepsTheDirection) {
    ASSERT_EQ(kernel_emu_script(""), 0);
    int chip = open_chip("/dev/gpiochip0");
    int line = request_line(chip, 4, in);
    EXPECT_EQ(line_value(line), 0);
    struct gpio_v2_line_config config;
    memset(&config, 0, sizeof config);
    config.flags = in | up;
    ASSERT_EQ(ioctl(line, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config), 0);
    EXPECT_EQ(line_value(line), 1);
    EXPECT_EQ(line_info(chip, 4).flags, GPIO_V2_LINE_FLAG_USED | in | up);
    config.flags = 0; // no direction: the line stays an input
    ASSERT_EQ(ioctl(line, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config), 0);
    // Only the direction survives a configuration without flags; the pull-up set just before is
    // dropped.
    EXPECT_EQ(line_info(chip, 4).flags, GPIO_V2_LINE_FLAG_USED | in);
    close(line);
    close(chip);
}

TEST(KernelEmuGpio, ValuesWantAMaskAndOutputsForSetting) {
    ASSERT_EQ(kernel_emu_script(""), 0);
    int chip = open_chip("/dev/gpiochip0");
    int input = request_line(chip, 4, in | up);
    struct gpio_v2_line_values v;
    memset(&v, 0, sizeof v);
    EXPECT_EQ(err_of(ioctl(input, GPIO_V2_LINE_GET_VALUES_IOCTL, &v)), EINVAL);
    // The mask is made valid before the write, so that EPERM comes from the line being an input
    // and not from the empty mask, which gives EINVAL.
    v.mask = 1;
    v.bits = 0;
    EXPECT_EQ(err_of(ioctl(input, GPIO_V2_LINE_SET_VALUES_IOCTL, &v)), EPERM);

    int output = request_line(chip, 17, out);
    v.bits = 1;
    ASSERT_EQ(ioctl(output, GPIO_V2_LINE_SET_VALUES_IOCTL, &v), 0);
    EXPECT_EQ(line_value(output), 1);
    close(output);
    close(input);
    close(chip);
}

TEST(KernelEmuGpio, DescriptorsAreRealOnes) {
    ASSERT_EQ(kernel_emu_script("denied=i2c"), 0);
    // dup returns the lowest free descriptor, and closing it frees that number again. The chip
    // must then get the same number and the line request the next one, as from a real kernel.
    // Anything that opens a descriptor in between would break the comparison.
    int lowest = dup(0);
    close(lowest);
    int chip = open_chip("/dev/gpiochip0");
    EXPECT_EQ(chip, lowest);
    EXPECT_EQ(fcntl(chip, F_GETFD), FD_CLOEXEC);
    int line = request_line(chip, 4, in);
    EXPECT_EQ(line, lowest + 1);
    EXPECT_EQ(fcntl(line, F_GETFD), FD_CLOEXEC);
    close(line);
    close(chip);
    // The denial covers the I2C device alone: the GPIO chip opened normally under the same script.
    EXPECT_EQ(err_of(open("/dev/i2c-1", O_RDWR)), EACCES);
    // A descriptor closed and reused by something else is no longer emulated.
    chip = open_chip("/dev/gpiochip0");
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // dup2 closes the chip without a call to close and puts the pipe's read end on its number.
    // FIONREAD must then be answered by the empty pipe; waiting starts at -1 so that the 0 is
    // known to have been written.
    ASSERT_EQ(dup2(pipe_fds[0], chip), chip);
    int waiting = -1;
    EXPECT_EQ(ioctl(chip, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0);
    for (int fd : {chip, pipe_fds[0], pipe_fds[1]})
        close(fd);
}

// A negative address skips the selection, for tests of a descriptor that has no device chosen yet.
int open_i2c(long addr) {
    int fd = open("/dev/i2c-1", O_RDWR);
    EXPECT_GE(fd, 0);
    if (addr >= 0) {
        EXPECT_EQ(ioctl(fd, I2C_SLAVE, addr), 0) << strerror(errno);
    }
    return fd;
}

// Here size names the kind of transfer, not a number of bytes. For a read, the result is put into
// data.
int smbus(int fd, uint8_t rw, uint8_t reg, uint32_t size, union i2c_smbus_data *data) {
    struct i2c_smbus_ioctl_data args;
    args.read_write = rw;
    args.command = reg;
    args.size = size;
    args.data = data;
    return err_of(ioctl(fd, I2C_SMBUS, &args));
}

TEST(KernelEmuI2c, RegistersOfAnAnsweringDevice) {
    // Device 0x70 answers with 6 in register 0, and 113 answers without any register scripted.
    // Numbers may be given in hex or decimal.
    ASSERT_EQ(kernel_emu_script("reg=0x70:0:6 i2c=113"), 0);
    int fd = open_i2c(0x70);
    union i2c_smbus_data data;
    data.byte = 0;
    EXPECT_EQ(smbus(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, &data), 0);
    EXPECT_EQ(data.byte, 6);
    data.byte = 81;
    EXPECT_EQ(smbus(fd, I2C_SMBUS_WRITE, 0, I2C_SMBUS_BYTE_DATA, &data), 0);
    EXPECT_EQ(kernel_emu_i2c_reg(0x70, 0), 81);
    EXPECT_EQ(ioctl(fd, I2C_SLAVE, 113), 0);
    // The buffer still holds the 81 written above, so reading 0 proves that an unset register of
    // the other device was really fetched.
    EXPECT_EQ(smbus(fd, I2C_SMBUS_READ, 2, I2C_SMBUS_BYTE_DATA, &data), 0);
    EXPECT_EQ(data.byte, 0);
    unsigned long funcs = 0;
    EXPECT_EQ(ioctl(fd, I2C_FUNCS, &funcs), 0);
    EXPECT_TRUE(funcs & I2C_FUNC_SMBUS_READ_BYTE_DATA);
    close(fd);
}

TEST(KernelEmuI2c, AddressesAndTransfersTheKernelRefuses) {
    ASSERT_EQ(kernel_emu_script("i2c=0x70 i2c_busy=0x71"), 0);
    int fd = open_i2c(-1);
    union i2c_smbus_data data;
    // No address chosen yet: the transfer goes to 0, where nothing answers.
    EXPECT_EQ(smbus(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, &data), EREMOTEIO);
    // Addresses have seven bits, so 0x7f is the largest and 0x80 is refused at selection.
    EXPECT_EQ(err_of(ioctl(fd, I2C_SLAVE, 0x80)), EINVAL);
    EXPECT_EQ(err_of(ioctl(fd, I2C_SLAVE, 0x71)), EBUSY);
    EXPECT_EQ(ioctl(fd, I2C_SLAVE_FORCE, 0x71), 0);
    EXPECT_EQ(ioctl(fd, I2C_SLAVE, 0x72), 0); // selecting an absent one works,
    EXPECT_EQ(smbus(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, &data), EREMOTEIO); // using it not
    EXPECT_EQ(smbus(fd, I2C_SMBUS_WRITE, 0, I2C_SMBUS_BYTE_DATA, &data), EREMOTEIO);
    // Back to a device that answers, so that the EINVALs below are due to the bad size, direction
    // and null data, not to an absent device.
    EXPECT_EQ(ioctl(fd, I2C_SLAVE, 0x70), 0);
    EXPECT_EQ(smbus(fd, I2C_SMBUS_READ, 0, 99, &data), EINVAL);
    EXPECT_EQ(smbus(fd, 2, 0, I2C_SMBUS_BYTE_DATA, &data), EINVAL);
    EXPECT_EQ(smbus(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, nullptr), EINVAL);
    close(fd);
    EXPECT_EQ(err_of(open("/dev/i2c-3", O_RDWR)), ENOENT);
}

int open_tty(int flags = 0) {
    int fd = open("/dev/ttyACM0", O_RDWR | O_NOCTTY | flags);
    EXPECT_GE(fd, 0) << strerror(errno);
    return fd;
}

// cfmakeraw sets VMIN and VTIME itself, so the two values must be stored after it. VTIME counts
// tenths of a second. A failed ASSERT leaves only this helper, not the calling test.
void set_timing(int fd, int vmin, int vtime) {
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfmakeraw(&t);
    cfsetospeed(&t, B115200);
    t.c_cc[VMIN] = (cc_t)vmin;
    t.c_cc[VTIME] = (cc_t)vtime;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

TEST(KernelEmuSerial, TermiosSettingsStay) {
    ASSERT_EQ(kernel_emu_script(""), 0);
    int fd = open_tty();
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600);
    EXPECT_TRUE(t.c_lflag & ICANON);
    set_timing(fd, 0, 100);
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B115200);
    EXPECT_EQ(t.c_cc[VTIME], 100);
    EXPECT_FALSE(t.c_lflag & ICANON);
    // Neither 7 nor 9 is an action or queue that termios defines.
    EXPECT_EQ(err_of(tcsetattr(fd, 7, &t)), EINVAL);
    EXPECT_EQ(err_of(tcflush(fd, 9)), EINVAL);
    int status = 0;
    EXPECT_EQ(ioctl(fd, TIOCMGET, &status), 0);
    EXPECT_EQ(status, TIOCM_DTR | TIOCM_RTS);
    close(fd);
    EXPECT_EQ(err_of(open("/dev/ttyUSB0", O_RDWR)), ENOENT);
}

TEST(KernelEmuSerial, ReadsWaitAsVminAndVtimeSay) {
    ASSERT_EQ(kernel_emu_script(""), 0);
    int fd = open_tty();
    set_timing(fd, 0, 100);
    unsigned char buf[8];
    // Times are taken on the emulated clock, so they can be compared exactly: 100 tenths of a
    // second are 10000000 microseconds.
    int64_t t0 = kernel_emu_now_us();
    EXPECT_EQ(read(fd, buf, sizeof buf), 0);
    EXPECT_EQ(kernel_emu_now_us() - t0, 10000000); // VTIME 100: ten seconds, then nothing

    kernel_emu_serial_feed("\x81\x02\x03", 3);
    int waiting = -1;
    EXPECT_EQ(ioctl(fd, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 3);
    t0 = kernel_emu_now_us();
    // Takes 0x81 and 0x02. The next read asks for eight bytes but returns with the one that is
    // left, without waiting for more.
    EXPECT_EQ(read(fd, buf, 2), 2);
    EXPECT_EQ(buf[0], 0x81);
    EXPECT_EQ(read(fd, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 0x03);
    EXPECT_EQ(kernel_emu_now_us(), t0); // bytes that are there come at once

    set_timing(fd, 0, 0);
    EXPECT_EQ(read(fd, buf, 1), 0);
    EXPECT_EQ(kernel_emu_now_us(), t0);
    // Still measured from the old t0, since neither the bytes nor the zero-timeout read moved the
    // clock: 5 tenths are 500000 microseconds.
    set_timing(fd, 0, 5);
    EXPECT_EQ(read(fd, buf, 1), 0);
    EXPECT_EQ(kernel_emu_now_us() - t0, 500000);
    close(fd);

    fd = open_tty(O_NONBLOCK);
    EXPECT_EQ(err_of((int)read(fd, buf, 1)), EAGAIN);
    kernel_emu_serial_feed("x", 1);
    // If the flush left the fed byte in place, the read below would return 1 instead of failing
    // with EAGAIN.
    EXPECT_EQ(tcflush(fd, TCIFLUSH), 0);
    EXPECT_EQ(err_of((int)read(fd, buf, 1)), EAGAIN);
    close(fd);
}

TEST(KernelEmuSerial, WrittenBytesReachTheFarEnd) {
    ASSERT_EQ(kernel_emu_script(""), 0);
    int fd = open_tty();
    EXPECT_EQ(write(fd, "\x80\x01\x02", 3), 3);
    unsigned char sent[8];
    ASSERT_EQ(kernel_emu_serial_sent(sent, sizeof sent), 3u);
    EXPECT_EQ(sent[2], 0x02);
    close(fd);
    // The access mode of the open is honoured: a write on a read-only descriptor fails with EBADF.
    fd = open("/dev/ttyACM0", O_RDONLY);
    EXPECT_EQ(err_of((int)write(fd, "x", 1)), EBADF);
    close(fd);
}

TEST(KernelEmu, OtherFilesAndTheClock) {
    ASSERT_EQ(kernel_emu_script(""), 0);
    char path[] = "/tmp/kernel_emu_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    fd = open(path, O_RDONLY);
    char buf[4] = {0};
    EXPECT_EQ(read(fd, buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    close(fd);
    unlink(path);

    int64_t t0 = kernel_emu_now_us();
    time_t before = time(nullptr);
    usleep(2500000);
    EXPECT_EQ(kernel_emu_now_us() - t0, 2500000);
    // time counts whole seconds, so a sleep of 2.5 s shows as 2 or 3, depending on where in a
    // second it began.
    EXPECT_GE(time(nullptr) - before, 2);
    // An unknown layout, a line the board does not have and a register without a value are each
    // reported as -1.
    EXPECT_EQ(kernel_emu_script("layout=pi6"), -1);
    EXPECT_EQ(kernel_emu_script("level=99:1"), -1);
    EXPECT_EQ(kernel_emu_script("reg=0x70:0"), -1);
}

int64_t boot_clock_us() {
    struct timespec t;
    clock_gettime(CLOCK_BOOTTIME, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

// The boot-time clock, the one the program times its devices by, is the
// scripted one; on a machine whose sleeps overshoot, each lasts longer than
// asked, and that clock shows it.
TEST(KernelEmu, TheBootClockCountsEachSleepAsItLasts) {
    // The oversleep is added to each sleep in microseconds: 5000 + 2000 = 7000, and 0x3e8 is 1000,
    // which gives 6000.
    const struct {
        const char *script;
        int64_t lasts_us; // of usleep(5000)
    } cases[] = {{"", 5000}, {"oversleep=2000", 7000}, {"oversleep=0x3e8", 6000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_EQ(kernel_emu_script(c.script), 0);
        // Only differences are compared, so the two clocks need not start from the same value,
        // just advance by the same amount.
        int64_t scripted = kernel_emu_now_us(), boot = boot_clock_us();
        usleep(5000);
        EXPECT_EQ(kernel_emu_now_us() - scripted, c.lasts_us);
        EXPECT_EQ(boot_clock_us() - boot, c.lasts_us);
    }
    // Out-of-range or unreadable values are refused, not clamped or taken as 0.
    EXPECT_EQ(kernel_emu_script("oversleep=-1"), -1);
    EXPECT_EQ(kernel_emu_script("oversleep=1000001"), -1);
    EXPECT_EQ(kernel_emu_script("oversleep=fast"), -1);
}

} // namespace
