// The controller's serial device as a tty: termios settings, modem lines,
// FIONREAD, and reads that wait as VMIN and VTIME say. In a world run the
// far end is robot-sim's motor controller (serialOpen once the line's speed
// is set, serialPutchar, serialDataAvail, serialGetchar of platform/sim);
// otherwise bytes the test feeds, and the written ones are kept for it.
#include "emu.h"
#include "kernel_emu.h"
#include "wiring.h"

#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace {

#define EMU_RING 4096

struct emu_ring {
    uint8_t bytes[EMU_RING];
    size_t head, count;
};

struct emu_tty {
    struct termios tio;
    int modem;
    int opens;
    int handle; // robot-sim's serial handle, -1 until the line is set up
    emu_ring rx, tx;
};

emu_tty tty;

int emu_fail(int err) {
    errno = err;
    return -1;
}

void emu_ring_put(emu_ring *r, uint8_t b) {
    if (r->count == EMU_RING)
        return; // a full buffer loses the byte, as a port's does
    r->bytes[(r->head + r->count) % EMU_RING] = b;
    r->count++;
}

int emu_ring_take(emu_ring *r) {
    if (r->count == 0)
        return -1;
    uint8_t b = r->bytes[r->head];
    r->head = (r->head + 1) % EMU_RING;
    r->count--;
    return b;
}

int emu_baud(speed_t speed) {
    static const struct {
        speed_t speed;
        int baud;
    } rates[] = {{B9600, 9600},     {B19200, 19200},    {B38400, 38400},   {B57600, 57600},
                 {B115200, 115200}, {B230400, 230400},  {B460800, 460800}, {B500000, 500000},
                 {B921600, 921600}, {B1000000, 1000000}};
    for (const auto &r : rates)
        if (r.speed == speed)
            return r.baud;
    return 0;
}

// The world's serial device has gone (its USB adapter unplugged): the
// kernel has hung the line up, and it stays so for this handle.
bool emu_hung_up(void) {
    return emu.world && tty.handle >= 0 && serialDataAvail(tty.handle) < 0;
}

int emu_avail(void) {
    if (!emu.world)
        return (int)tty.rx.count;
    int n = tty.handle >= 0 ? serialDataAvail(tty.handle) : 0;
    return n > 0 ? n : 0;
}

int emu_take(void) {
    if (!emu.world)
        return emu_ring_take(&tty.rx);
    return tty.handle >= 0 ? serialGetchar(tty.handle) : -1;
}

// One byte, waiting up to `tenths` of a second for it; -1 when none came.
// platform/sim's serialGetchar waits the backend's ten seconds itself and
// returns as soon as a byte arrives.
int emu_take_waiting(int tenths) {
    if (emu_avail() > 0)
        return emu_take();
    if (emu.world && tty.handle >= 0 && tenths == 100)
        return serialGetchar(tty.handle);
    emu_sleep_us((int64_t)tenths * 100000);
    return emu_avail() > 0 ? emu_take() : -1;
}

void emu_flush_input(void) {
    while (emu_avail() > 0)
        emu_take();
}

} // namespace

void emu_serial_reset(void) {
    memset(&tty, 0, sizeof tty);
    tty.handle = -1;
    // A freshly opened USB ACM port: 9600 8N1, canonical with echo.
    tty.tio.c_iflag = ICRNL | IXON;
    tty.tio.c_oflag = OPOST | ONLCR;
    tty.tio.c_cflag = CS8 | CREAD | HUPCL | CLOCAL;
    tty.tio.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    tty.tio.c_cc[VMIN] = 1;
    tty.tio.c_cc[VTIME] = 0;
    cfsetispeed(&tty.tio, B9600);
    cfsetospeed(&tty.tio, B9600);
    tty.modem = TIOCM_DTR | TIOCM_RTS;
}

int emu_serial_open(const char *path, int flags) {
    if (strcmp(path, emu.serial) != 0)
        return emu_fail(ENOENT);
    if (emu.serial_denied)
        return emu_fail(EACCES);
    int fd = emu_fd_new(EMU_SERIAL, 0, flags);
    if (fd >= 0)
        tty.opens++;
    return fd;
}

int emu_serial_tcgetattr(struct termios *t) {
    if (!t)
        return emu_fail(EFAULT);
    *t = tty.tio;
    return 0;
}

int emu_serial_tcsetattr(int action, const struct termios *t) {
    if (!t)
        return emu_fail(EFAULT);
    if (action != TCSANOW && action != TCSADRAIN && action != TCSAFLUSH)
        return emu_fail(EINVAL);
    tty.tio = *t;
    if (action == TCSAFLUSH)
        emu_flush_input();
    if (emu.world && tty.handle < 0)
        tty.handle = serialOpen(emu.serial, emu_baud(cfgetospeed(t)));
    return 0;
}

int emu_serial_flush(int queue) {
    if (queue != TCIFLUSH && queue != TCOFLUSH && queue != TCIOFLUSH)
        return emu_fail(EINVAL);
    if (queue != TCOFLUSH)
        emu_flush_input();
    return 0;
}

int emu_serial_flow(int action) {
    if (action != TCOOFF && action != TCOON && action != TCIOFF && action != TCION)
        return emu_fail(EINVAL);
    return 0;
}

int emu_serial_ioctl(unsigned long request, void *arg) {
    int *value = (int *)arg;
    switch (request) {
    case TCFLSH:
        return emu_serial_flush((int)(long)arg);
    case TIOCEXCL:
    case TIOCNXCL:
    case TCSBRK:
    case TCSBRKP:
        return 0;
    default:
        break;
    }
    if (!value)
        return emu_fail(EFAULT);
    switch (request) {
    case FIONREAD:
        if (emu_hung_up())
            return emu_fail(EIO);
        *value = emu_avail();
        return 0;
    case TIOCOUTQ:
        *value = 0;
        return 0;
    case TIOCMGET:
        *value = tty.modem;
        return 0;
    case TIOCMSET:
        tty.modem = *value;
        return 0;
    case TIOCMBIS:
        tty.modem |= *value;
        return 0;
    case TIOCMBIC:
        tty.modem &= ~*value;
        return 0;
    default: // the kernel's own termios ioctls are reached through tcgetattr and friends
        return emu_fail(ENOTTY);
    }
}

// Raw reads: with VMIN 0 the first byte is waited for VTIME tenths (not at
// all with VTIME 0); with VMIN above 0 until it comes, which in a scripted
// run means the far end has gone (0, end of file). Once one byte is there,
// the read takes what has arrived.
ssize_t emu_serial_read(int fd, void *buf, size_t n) {
    if (n == 0 || emu_hung_up())
        return 0; // a hung-up line reads as its end
    uint8_t *out = (uint8_t *)buf;
    size_t got = 0;
    if (emu_avail() == 0) {
        if (emu_fd_nonblocking(fd))
            return emu_fail(EAGAIN);
        int vmin = tty.tio.c_cc[VMIN], vtime = tty.tio.c_cc[VTIME];
        if (vmin == 0 && vtime == 0)
            return 0;
        int c = -1;
        if (vmin == 0)
            c = emu_take_waiting(vtime);
        else
            while (c < 0 && emu.world && tty.handle >= 0)
                c = emu_take_waiting(100);
        if (c < 0)
            return 0;
        out[got++] = (uint8_t)c;
    }
    while (got < n && emu_avail() > 0) {
        int c = emu_take();
        if (c < 0)
            break;
        out[got++] = (uint8_t)c;
    }
    return (ssize_t)got;
}

// Async-signal-safe: the safety stop's frame is written from a handler.
// On a hung-up line the bytes still go to robot-sim, which tells them lost.
ssize_t emu_serial_write(const void *buf, size_t n) {
    const uint8_t *in = (const uint8_t *)buf;
    bool hung_up = emu_hung_up();
    for (size_t i = 0; i < n; i++) {
        if (!emu.world)
            emu_ring_put(&tty.tx, in[i]);
        else if (tty.handle >= 0)
            serialPutchar(tty.handle, in[i]);
    }
    return hung_up ? emu_fail(EIO) : (ssize_t)n;
}

void emu_serial_close(void) {
    if (tty.opens > 0 && --tty.opens == 0 && tty.handle >= 0) {
        serialClose(tty.handle);
        tty.handle = -1;
    }
}

extern "C" {

__attribute__((visibility("default"))) void kernel_emu_serial_feed(const void *bytes, size_t n) {
    emu_init();
    for (size_t i = 0; i < n; i++)
        emu_ring_put(&tty.rx, ((const uint8_t *)bytes)[i]);
}

__attribute__((visibility("default"))) size_t kernel_emu_serial_sent(void *buf, size_t size) {
    size_t n = 0;
    int c;
    while (n < size && (c = emu_ring_take(&tty.tx)) >= 0)
        ((uint8_t *)buf)[n++] = (uint8_t)c;
    return n;
}

} // extern "C"
