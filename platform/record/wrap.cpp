// The device calls as the modules make them, swapped at link time for
// these (every program, robot and sim build alike): each goes on to the
// backend and is written down with its result, or, in a replay, is
// answered from the recording and never reaches a device.
#include "record.h"
#include "wiring.h"

#include <arpa/inet.h>
#include <errno.h>
#include <signal.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

extern "C" {
int __real_serialOpen(const char *device, const int baud);
void __real_serialClose(const int fd);
int __real_serialDataAvail(const int fd);
int __real_serialGetchar(const int fd);
void __real_serialPutchar(const int fd, const unsigned char c);
int __real_wiringPiSetupGpio(void);
void __real_pinMode(int pin, int mode);
void __real_pullUpDnControl(int pin, int pud);
int __real_digitalRead(int pin);
int __real_wiringPiI2CSetup(const int devId);
int __real_wiringPiI2CReadReg8(int fd, int reg);
int __real_wiringPiI2CWriteReg8(int fd, int reg, int data);
unsigned int __real_millis(void);
}

// Where sleeps, the clock and the peer go on to: libc on the robot, the
// sim backend's answers in the simulator's builds.
#if RECORD_SIM_BACKEND
extern "C" {
int sim_usleep(useconds_t us);
time_t sim_time(time_t *t);
int sim_accept(int fd, struct sockaddr *addr, socklen_t *len);
ssize_t sim_recv(int fd, void *buf, size_t n, int flags);
}
#define RECORD_NEXT(name) sim_##name
#else
extern "C" {
int __real_usleep(useconds_t us);
time_t __real_time(time_t *t);
int __real_accept(int fd, struct sockaddr *addr, socklen_t *len);
ssize_t __real_recv(int fd, void *buf, size_t n, int flags);
}
#define RECORD_NEXT(name) __real_##name
#endif

// Inside a device call: the backend's own sleeps (the linux backend waits
// for a port to settle) are its business, not the program's.
static int record_in_backend;
#define RECORD_BACKEND(call) (record_in_backend++, call)
#define RECORD_BACKEND_DONE() (record_in_backend--)

extern "C" {

int __wrap_serialOpen(const char *device, const int baud) {
    if (replay_on) {
        int64_t in[] = {baud};
        return (int)replay_call("serial_open", in, 1, device);
    }
    int r = RECORD_BACKEND(__real_serialOpen(device, baud));
    RECORD_BACKEND_DONE();
    if (record_begin_call("serial_open") == 0) {
        record_text("dev", device ? device : "", device ? strlen(device) : 0);
        record_int("baud", baud);
        record_int("r", r);
        record_end();
    }
    return r;
}

void __wrap_serialClose(const int fd) {
    if (replay_on) {
        int64_t in[] = {fd};
        replay_call("serial_close", in, 1, NULL);
        return;
    }
    RECORD_BACKEND(__real_serialClose(fd));
    RECORD_BACKEND_DONE();
    record_call("serial_close", "fd", fd, NULL, 0, NULL, 0, 0, false);
}

int __wrap_serialDataAvail(const int fd) {
    if (replay_on)
        return replay_serial_avail(fd);
    int r = RECORD_BACKEND(__real_serialDataAvail(fd));
    RECORD_BACKEND_DONE();
    record_serial_avail(fd, r);
    return r;
}

int __wrap_serialGetchar(const int fd) {
    if (replay_on)
        return replay_serial_byte(0, fd, 0);
    int r = RECORD_BACKEND(__real_serialGetchar(fd));
    RECORD_BACKEND_DONE();
    record_serial_byte(0, fd, r);
    return r;
}

void __wrap_serialPutchar(const int fd, const unsigned char c) {
    if (replay_on) {
        replay_serial_byte(1, fd, c);
        return;
    }
    RECORD_BACKEND(__real_serialPutchar(fd, c));
    RECORD_BACKEND_DONE();
    record_serial_byte(1, fd, c);
}

int __wrap_wiringPiSetupGpio(void) {
    if (replay_on)
        return (int)replay_call("gpio_setup", NULL, 0, NULL);
    int r = RECORD_BACKEND(__real_wiringPiSetupGpio());
    RECORD_BACKEND_DONE();
    record_call("gpio_setup", NULL, 0, NULL, 0, NULL, 0, r);
    return r;
}

void __wrap_pinMode(int pin, int mode) {
    if (replay_on) {
        int64_t in[] = {pin, mode};
        replay_call("pin_mode", in, 2, NULL);
        return;
    }
    RECORD_BACKEND(__real_pinMode(pin, mode));
    RECORD_BACKEND_DONE();
    record_call("pin_mode", "pin", pin, "mode", mode, NULL, 0, 0, false);
}

void __wrap_pullUpDnControl(int pin, int pud) {
    if (replay_on) {
        int64_t in[] = {pin, pud};
        replay_call("pull", in, 2, NULL);
        return;
    }
    RECORD_BACKEND(__real_pullUpDnControl(pin, pud));
    RECORD_BACKEND_DONE();
    record_call("pull", "pin", pin, "pud", pud, NULL, 0, 0, false);
}

int __wrap_digitalRead(int pin) {
    if (replay_on) {
        int64_t in[] = {pin};
        return (int)replay_call("gpio_read", in, 1, NULL);
    }
    int r = RECORD_BACKEND(__real_digitalRead(pin));
    RECORD_BACKEND_DONE();
    record_call("gpio_read", "pin", pin, NULL, 0, NULL, 0, r);
    return r;
}

int __wrap_wiringPiI2CSetup(const int devId) {
    if (replay_on) {
        int64_t in[] = {devId};
        return (int)replay_call("i2c_setup", in, 1, NULL);
    }
    int r = RECORD_BACKEND(__real_wiringPiI2CSetup(devId));
    RECORD_BACKEND_DONE();
    record_call("i2c_setup", "addr", devId, NULL, 0, NULL, 0, r);
    return r;
}

int __wrap_wiringPiI2CReadReg8(int fd, int reg) {
    if (replay_on) {
        int64_t in[] = {fd, reg};
        return (int)replay_call("i2c_read", in, 2, NULL);
    }
    int r = RECORD_BACKEND(__real_wiringPiI2CReadReg8(fd, reg));
    RECORD_BACKEND_DONE();
    record_call("i2c_read", "fd", fd, "reg", reg, NULL, 0, r);
    return r;
}

int __wrap_wiringPiI2CWriteReg8(int fd, int reg, int data) {
    if (replay_on) {
        int64_t in[] = {fd, reg, data};
        return (int)replay_call("i2c_write", in, 3, NULL);
    }
    int r = RECORD_BACKEND(__real_wiringPiI2CWriteReg8(fd, reg, data));
    RECORD_BACKEND_DONE();
    record_call("i2c_write", "fd", fd, "reg", reg, "v", data, r);
    return r;
}

unsigned int __wrap_millis(void) {
    if (replay_on)
        return (unsigned int)replay_call("millis", NULL, 0, NULL);
    unsigned int r = __real_millis();
    record_call("millis", NULL, 0, NULL, 0, NULL, 0, r);
    return r;
}

int __wrap_usleep(useconds_t us) {
    if (record_in_backend)
        return RECORD_NEXT(usleep)(us);
    if (replay_on) {
        int64_t in[] = {(int64_t)us};
        return (int)replay_call("sleep", in, 1, NULL);
    }
    record_sleep((int64_t)us);
    record_flush((int64_t)us);
    return RECORD_NEXT(usleep)(us);
}

// The clock read by `next` (time, or __time64 on a 32-bit target with
// 64-bit time_t), recorded, or the recorded value in a replay.
static time_t record_time(time_t (*next)(time_t *), time_t *t) {
    if (record_in_backend)
        return next(t);
    if (!replay_on) {
        time_t now = next(t);
        record_call("time", NULL, 0, NULL, 0, NULL, 0, (int64_t)now);
        return now;
    }
    time_t now = (time_t)replay_call("time", NULL, 0, NULL);
    if (t)
        *t = now;
    return now;
}

time_t __wrap_time(time_t *t) {
    return record_time(RECORD_NEXT(time), t);
}

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32 && !RECORD_SIM_BACKEND
time_t __real___time64(time_t *t);
time_t __wrap___time64(time_t *t) {
    return record_time(__real___time64, t);
}
#endif

// The peer's descriptors (its socket and the connections taken on it),
// whose close is the peer's business too. In a replay they are the
// recorded numbers, which no descriptor of the process holds.
static unsigned char record_sockets[1024];

static void record_socket_is(int fd, bool is) {
    if (fd >= 0 && fd < (int)sizeof record_sockets)
        record_sockets[fd] = is;
}

// A failed call's errno, so that a replay fails it the same way.
static void record_result(int64_t r, int err) {
    record_int("r", r);
    if (r < 0)
        record_int("errno", err);
    record_end();
}

// The peer's socket, made, set up, bound and listened on. In a replay none
// is made: the program opens no port, and the calls get the recorded
// answers.
int __real_socket(int domain, int type, int protocol);
int __wrap_socket(int domain, int type, int protocol) {
    if (replay_on) {
        int64_t in[] = {domain, type, protocol};
        int r = (int)replay_call("socket", in, 3, NULL);
        record_socket_is(r, true);
        return r;
    }
    int r = __real_socket(domain, type, protocol);
    int err = errno;
    record_socket_is(r, true);
    if (record_begin_call("socket") == 0) {
        record_int("domain", domain);
        record_int("type", type);
        record_int("protocol", protocol);
        record_result(r, err);
    }
    errno = err;
    return r;
}

// An option of an int's size is recorded with its value.
typedef int (*record_setsockopt_fn)(int, int, int, const void *, socklen_t);
static int record_setsockopt(record_setsockopt_fn next, int fd, int level, int name,
                             const void *value, socklen_t size) {
    int v = 0;
    if (value && size == sizeof v)
        memcpy(&v, value, sizeof v);
    if (replay_on) {
        int64_t in[] = {fd, level, name, v};
        return (int)replay_call("setsockopt", in, 4, NULL);
    }
    int r = next(fd, level, name, value, size);
    int err = errno;
    if (record_begin_call("setsockopt") == 0) {
        record_int("fd", fd);
        record_int("level", level);
        record_int("name", name);
        record_int("v", v);
        record_result(r, err);
    }
    errno = err;
    return r;
}

int __real_setsockopt(int fd, int level, int name, const void *value, socklen_t size);
int __wrap_setsockopt(int fd, int level, int name, const void *value, socklen_t size) {
    return record_setsockopt(__real_setsockopt, fd, level, name, value, size);
}

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
// setsockopt where a 32-bit target has 64-bit time_t.
int __real___setsockopt64(int fd, int level, int name, const void *value, socklen_t size);
int __wrap___setsockopt64(int fd, int level, int name, const void *value, socklen_t size) {
    return record_setsockopt(__real___setsockopt64, fd, level, name, value, size);
}
#endif

int __real_bind(int fd, const struct sockaddr *addr, socklen_t len);
int __wrap_bind(int fd, const struct sockaddr *addr, socklen_t len) {
    char text[INET_ADDRSTRLEN] = "";
    int port = -1;
    if (addr && len >= sizeof(struct sockaddr_in) && addr->sa_family == AF_INET) {
        const struct sockaddr_in *in = (const struct sockaddr_in *)addr;
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    }
    if (replay_on) {
        int64_t in[] = {fd, port};
        return (int)replay_call("bind", in, 2, text);
    }
    int r = __real_bind(fd, addr, len);
    int err = errno;
    if (record_begin_call("bind") == 0) {
        record_int("fd", fd);
        record_text("addr", text, strlen(text));
        record_int("port", port);
        record_result(r, err);
    }
    errno = err;
    return r;
}

int __real_listen(int fd, int backlog);
int __wrap_listen(int fd, int backlog) {
    if (replay_on) {
        int64_t in[] = {fd, backlog};
        return (int)replay_call("listen", in, 2, NULL);
    }
    int r = __real_listen(fd, backlog);
    int err = errno;
    if (record_begin_call("listen") == 0) {
        record_int("fd", fd);
        record_int("backlog", backlog);
        record_result(r, err);
    }
    errno = err;
    return r;
}

// Every other descriptor's close goes straight on.
int __real_close(int fd);
int __wrap_close(int fd) {
    if (fd < 0 || fd >= (int)sizeof record_sockets || !record_sockets[fd])
        return __real_close(fd);
    record_socket_is(fd, false);
    if (replay_on) {
        int64_t in[] = {fd};
        return (int)replay_call("close", in, 1, NULL);
    }
    int r = __real_close(fd);
    int err = errno;
    if (record_begin_call("close") == 0) {
        record_int("fd", fd);
        record_result(r, err);
    }
    errno = err;
    return r;
}

// The peer: its address as it connected, and every message.
int __wrap_accept(int fd, struct sockaddr *addr, socklen_t *len) {
    if (replay_on) {
        int64_t in[] = {fd};
        int r = (int)replay_call("accept", in, 1, NULL);
        record_socket_is(r, true);
        struct sockaddr_in peer;
        memset(&peer, 0, sizeof peer);
        peer.sin_family = AF_INET;
        peer.sin_port = htons((uint16_t)replay_matched_int("port", 0));
        const char *from = replay_matched_text("peer");
        if (!from || inet_pton(AF_INET, from, &peer.sin_addr) != 1)
            peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (r >= 0 && addr && len && *len >= sizeof peer) {
            memcpy(addr, &peer, sizeof peer);
            *len = sizeof peer;
        }
        return r;
    }
    record_flush(-1);
    int r = RECORD_NEXT(accept)(fd, addr, len);
    int err = errno;
    record_socket_is(r, true);
    if (record_begin_call("accept") == 0) {
        record_int("fd", fd);
        if (r >= 0 && addr && len && *len >= sizeof(struct sockaddr_in) &&
            addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN];
            const struct sockaddr_in *in = (const struct sockaddr_in *)addr;
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            record_text("peer", text, strlen(text));
            record_int("port", ntohs(in->sin_port));
        }
        record_result(r, err);
    }
    errno = err;
    return r;
}

ssize_t __wrap_recv(int fd, void *buf, size_t n, int flags) {
    if (replay_on)
        return (ssize_t)replay_recv(fd, n, (uint8_t *)buf);
    record_flush(-1);
    ssize_t r = RECORD_NEXT(recv)(fd, buf, n, flags);
    int err = errno;
    if (record_begin_call("recv") == 0) {
        record_int("fd", fd);
        record_int("n", (int64_t)n);
        if (r > 0)
            record_bytes("b", (const uint8_t *)buf, (size_t)r);
        record_result(r, err);
    }
    errno = err;
    return r;
}

// The program ends itself by a signal (its stop handler raises the signal
// again once the stop frame is out): the recording's last calls go to the
// file first, with the signal.
int __real_raise(int sig);
int __wrap_raise(int sig) {
    if (replay_on)
        replay_raise(sig);
    if (record_begin("signal") == 0) {
        record_int("sig", sig);
        record_end();
        record_flush(-1);
    }
    return __real_raise(sig);
}

// The program's signal handlers are called through this, which records
// where the signal came (the handler's calls follow it), so that a replay
// sends the program the signal at the same place.
#define RECORD_SIGNALS 65
static void (*record_handlers[RECORD_SIGNALS])(int);

static void record_trampoline(int sig) {
    if (!replay_on && record_begin("signal_start") == 0) {
        record_int("sig", sig);
        record_end();
    }
    if (sig > 0 && sig < RECORD_SIGNALS && record_handlers[sig])
        record_handlers[sig](sig);
}

int __real_sigaction(int sig, const struct sigaction *act, struct sigaction *old);
int __wrap_sigaction(int sig, const struct sigaction *act, struct sigaction *old) {
    void (*before)(int) = sig > 0 && sig < RECORD_SIGNALS ? record_handlers[sig] : NULL;
    if (!act || (act->sa_flags & SA_SIGINFO) || act->sa_handler == SIG_DFL ||
        act->sa_handler == SIG_IGN || sig <= 0 || sig >= RECORD_SIGNALS) {
        int r = __real_sigaction(sig, act, old);
        if (r == 0 && old && old->sa_handler == record_trampoline)
            old->sa_handler = before;
        return r;
    }
    struct sigaction mine = *act;
    mine.sa_handler = record_trampoline;
    int r = __real_sigaction(sig, &mine, old);
    if (r == 0) {
        record_handlers[sig] = act->sa_handler;
        if (old && old->sa_handler == record_trampoline)
            old->sa_handler = before;
    }
    return r;
}

} // extern "C"
