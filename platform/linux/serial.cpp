// Serial port on termios, set up the way the motor controller expects it:
// raw 8N1, receiver on, modem lines ignored, and reads that give up after
// ten seconds without a byte.
#include "wiring.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static int serial_speed(int baud, speed_t *speed) {
    static const struct {
        int baud;
        speed_t speed;
    } rates[] = {{50, B50},           {75, B75},           {110, B110},         {134, B134},
                 {150, B150},         {200, B200},         {300, B300},         {600, B600},
                 {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
                 {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
                 {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
                 {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
                 {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
                 {3500000, B3500000}, {4000000, B4000000}};
    for (const auto &r : rates) {
        if (r.baud == baud) {
            *speed = r.speed;
            return 0;
        }
    }
    return -1;
}

int serialOpen(const char *device, const int baud) {
    speed_t speed;
    if (serial_speed(baud, &speed) != 0)
        return -1;

    // Opened without waiting for carrier, then made blocking again so that
    // reads wait for VTIME.
    int fd = open(device, O_RDWR | O_NOCTTY | O_NDELAY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    fcntl(fd, F_SETFL, O_RDWR);

    struct termios options;
    if (tcgetattr(fd, &options) != 0) {
        close(fd);
        return -1;
    }
    cfmakeraw(&options);
    cfsetispeed(&options, speed);
    cfsetospeed(&options, speed);
    options.c_cflag |= (CLOCAL | CREAD);
    options.c_cflag &= ~(PARENB | CSTOPB | CSIZE);
    options.c_cflag |= CS8;
    options.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
    options.c_oflag &= ~OPOST;
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = 100; // tenths of a second
    if (tcsetattr(fd, TCSANOW, &options) != 0) {
        close(fd);
        return -1;
    }

    // Raise DTR and RTS where the line has them (a pty has not).
    int status;
    if (ioctl(fd, TIOCMGET, &status) == 0) {
        status |= TIOCM_DTR | TIOCM_RTS;
        ioctl(fd, TIOCMSET, &status);
    }
    usleep(10000);
    return fd;
}

void serialClose(const int fd) {
    close(fd);
}

int serialDataAvail(const int fd) {
    int waiting;
    if (ioctl(fd, FIONREAD, &waiting) == -1)
        return -1;
    return waiting;
}

int serialGetchar(const int fd) {
    unsigned char c;
    if (read(fd, &c, 1) != 1)
        return -1;
    return c;
}

void serialPutchar(const int fd, const unsigned char c) {
    // A lost byte is not reported: the link has no write errors.
    ssize_t n = write(fd, &c, 1);
    (void)n;
}
