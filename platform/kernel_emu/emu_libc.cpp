// The libc entry points through which the robot build reaches the kernel,
// taken over for the emulated devices and passed on to the next library
// (libc) for everything else. Each is exported under every name the
// programs may bind to: the 64-bit file-offset and fortified opens, the
// fortified read, and on 32-bit targets with 64-bit time_t __ioctl_time64
// and __time64. glibc's termios calls reach the kernel without ioctl(), so
// they are taken over by name. Sleeps, time and the peer's accept and recv
// go to platform/sim's client in a world run, to the scripted clock (sleeps
// and time) otherwise.
#include "emu.h"

#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define EMU_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
#define EMU_TIME64 1
#endif

// platform/sim's client, compiled into this library.
extern "C" {
int __wrap_usleep(useconds_t us);
int __real_usleep(useconds_t us);
time_t __wrap_time(time_t *t);
int __wrap_accept(int fd, struct sockaddr *addr, socklen_t *len);
ssize_t __wrap_recv(int fd, void *buf, size_t n, int flags);
}

// The epoch of the scripted clock: 2026-01-01, robot-sim's default.
#define EMU_EPOCH 1767225600

namespace {

template <typename F> F emu_next(F &slot, const char *name, const char *fallback = nullptr) {
    if (!slot)
        slot = (F)dlsym(RTLD_NEXT, name);
    if (!slot && fallback)
        slot = (F)dlsym(RTLD_NEXT, fallback);
    if (!slot)
        abort(); // libc without the call the program was linked against
    return slot;
}

// The device the path names, opened; -2 when it is not an emulated one.
int emu_open(int dirfd, const char *path, int flags) {
    (void)dirfd; // only absolute device paths are emulated
    if (!path)
        return -2;
    emu_init();
    switch (emu_path_kind(path)) {
    case EMU_CHIP:
        return emu_gpio_open(path, flags);
    case EMU_I2C:
        return emu_i2c_open(path, flags);
    case EMU_SERIAL:
        return emu_serial_open(path, flags);
    default:
        return -2;
    }
}

int emu_ioctl(int fd, unsigned long request, void *arg, bool *ours) {
    int slot;
    enum emu_kind kind = emu_fd_kind(fd, &slot);
    *ours = kind != EMU_NONE;
    switch (kind) {
    case EMU_CHIP:
    case EMU_LINES:
        return emu_gpio_ioctl(kind, slot, request, arg);
    case EMU_I2C:
        return emu_i2c_ioctl(slot, request, (unsigned long)arg);
    case EMU_SERIAL:
        return emu_serial_ioctl(request, arg);
    default:
        return -1;
    }
}

// Reads and writes of the emulated descriptors; only the tty has data.
ssize_t emu_transfer(int fd, void *buf, size_t n, bool write, bool *ours) {
    enum emu_kind kind = emu_fd_kind(fd, nullptr);
    *ours = kind != EMU_NONE;
    if (kind == EMU_NONE)
        return -1;
    int access = emu_fd_access(fd);
    if (access == (write ? O_RDONLY : O_WRONLY)) {
        errno = EBADF;
        return -1;
    }
    if (kind != EMU_SERIAL) {
        errno = EINVAL; // line events and raw I2C messages are not emulated
        return -1;
    }
    return write ? emu_serial_write(buf, n) : emu_serial_read(fd, buf, n);
}

// The mode argument is there only when the file may be created.
int emu_mode(int flags, va_list ap) {
    bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    return creates ? va_arg(ap, int) : 0;
}

// An open: the emulated device the path names, or the next library's call
// `name` (`fallback` where that is missing) with the caller's arguments.
template <typename F, typename... A>
int emu_open_or(F &real, const char *name, const char *fallback, int dirfd, const char *path,
                int flags, A... args) {
    int fd = emu_open(dirfd, path, flags);
    return fd != -2 ? fd : emu_next(real, name, fallback)(args...);
}

using emu_ioctl_fn = int (*)(int, unsigned long, ...);

int emu_ioctl_or(emu_ioctl_fn &real, const char *name, int fd, unsigned long request, void *arg) {
    bool ours;
    int r = emu_ioctl(fd, request, arg, &ours);
    return ours ? r : emu_next(real, name, "ioctl")(fd, request, arg);
}

} // namespace

// The variadic mode argument of an open, as `mode`.
#define EMU_MODE(flags)                                                                            \
    va_list ap;                                                                                    \
    va_start(ap, flags);                                                                           \
    int mode = emu_mode(flags, ap);                                                                \
    va_end(ap)

// Opens.

EMU_EXPORT int emu_libc_open(const char *path, int flags, ...) __asm__("open");
EMU_EXPORT int emu_libc_open(const char *path, int flags, ...) {
    EMU_MODE(flags);
    static int (*real)(const char *, int, ...);
    return emu_open_or(real, "open", nullptr, AT_FDCWD, path, flags, path, flags, mode);
}

EMU_EXPORT int emu_libc_open64(const char *path, int flags, ...) __asm__("open64");
EMU_EXPORT int emu_libc_open64(const char *path, int flags, ...) {
    EMU_MODE(flags);
    static int (*real)(const char *, int, ...);
    return emu_open_or(real, "open64", "open", AT_FDCWD, path, flags, path, flags, mode);
}

EMU_EXPORT int emu_libc_openat(int dirfd, const char *path, int flags, ...) __asm__("openat");
EMU_EXPORT int emu_libc_openat(int dirfd, const char *path, int flags, ...) {
    EMU_MODE(flags);
    static int (*real)(int, const char *, int, ...);
    return emu_open_or(real, "openat", nullptr, dirfd, path, flags, dirfd, path, flags, mode);
}

EMU_EXPORT int emu_libc_openat64(int dirfd, const char *path, int flags, ...) __asm__("openat64");
EMU_EXPORT int emu_libc_openat64(int dirfd, const char *path, int flags, ...) {
    EMU_MODE(flags);
    static int (*real)(int, const char *, int, ...);
    return emu_open_or(real, "openat64", "openat", dirfd, path, flags, dirfd, path, flags, mode);
}

// The fortified opens, called when the compiler saw no mode argument.
EMU_EXPORT int emu_libc_open_2(const char *path, int flags) __asm__("__open_2");
EMU_EXPORT int emu_libc_open_2(const char *path, int flags) {
    static int (*real)(const char *, int);
    return emu_open_or(real, "__open_2", nullptr, AT_FDCWD, path, flags, path, flags);
}

EMU_EXPORT int emu_libc_open64_2(const char *path, int flags) __asm__("__open64_2");
EMU_EXPORT int emu_libc_open64_2(const char *path, int flags) {
    static int (*real)(const char *, int);
    return emu_open_or(real, "__open64_2", "__open_2", AT_FDCWD, path, flags, path, flags);
}

EMU_EXPORT int emu_libc_openat_2(int dirfd, const char *path, int flags) __asm__("__openat_2");
EMU_EXPORT int emu_libc_openat_2(int dirfd, const char *path, int flags) {
    static int (*real)(int, const char *, int);
    return emu_open_or(real, "__openat_2", nullptr, dirfd, path, flags, dirfd, path, flags);
}

EMU_EXPORT int emu_libc_openat64_2(int dirfd, const char *path, int flags) __asm__("__openat64_2");
EMU_EXPORT int emu_libc_openat64_2(int dirfd, const char *path, int flags) {
    static int (*real)(int, const char *, int);
    return emu_open_or(real, "__openat64_2", "__openat_2", dirfd, path, flags, dirfd, path, flags);
}

// ioctl, under its 64-bit-time name too (the request codes it is given are
// the same for every ioctl emulated here).

EMU_EXPORT int emu_libc_ioctl(int fd, unsigned long request, ...) __asm__("ioctl");
EMU_EXPORT int emu_libc_ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    static emu_ioctl_fn real;
    return emu_ioctl_or(real, "ioctl", fd, request, arg);
}

EMU_EXPORT int emu_libc_ioctl_time64(int fd, unsigned long request, ...) __asm__("__ioctl_time64");
EMU_EXPORT int emu_libc_ioctl_time64(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    static emu_ioctl_fn real;
    return emu_ioctl_or(real, "__ioctl_time64", fd, request, arg);
}

// Data and close.

EMU_EXPORT ssize_t emu_libc_read(int fd, void *buf, size_t n) __asm__("read");
EMU_EXPORT ssize_t emu_libc_read(int fd, void *buf, size_t n) {
    bool ours;
    ssize_t r = emu_transfer(fd, buf, n, false, &ours);
    static ssize_t (*real)(int, void *, size_t);
    return ours ? r : emu_next(real, "read")(fd, buf, n);
}

EMU_EXPORT ssize_t emu_libc_read_chk(int fd, void *buf, size_t n,
                                     size_t size) __asm__("__read_chk");
EMU_EXPORT ssize_t emu_libc_read_chk(int fd, void *buf, size_t n, size_t size) {
    static ssize_t (*real)(int, void *, size_t, size_t);
    if (n > size || emu_fd_kind(fd, nullptr) == EMU_NONE)
        return emu_next(real, "__read_chk")(fd, buf, n, size); // the overflow is reported by libc
    bool ours;
    return emu_transfer(fd, buf, n, false, &ours);
}

EMU_EXPORT ssize_t emu_libc_write(int fd, const void *buf, size_t n) __asm__("write");
EMU_EXPORT ssize_t emu_libc_write(int fd, const void *buf, size_t n) {
    bool ours;
    ssize_t r = emu_transfer(fd, (void *)buf, n, true, &ours);
    static ssize_t (*real)(int, const void *, size_t);
    return ours ? r : emu_next(real, "write")(fd, buf, n);
}

EMU_EXPORT int emu_libc_close(int fd) __asm__("close");
EMU_EXPORT int emu_libc_close(int fd) {
    int slot;
    switch (emu_fd_kind(fd, &slot)) {
    case EMU_CHIP:
    case EMU_LINES:
        emu_gpio_close(emu_fd_kind(fd, nullptr), slot);
        break;
    case EMU_I2C:
        emu_i2c_close(slot);
        break;
    case EMU_SERIAL:
        emu_serial_close();
        break;
    default:
        break;
    }
    emu_fd_forget(fd);
    static int (*real)(int);
    return emu_next(real, "close")(fd);
}

// termios.

EMU_EXPORT int tcgetattr(int fd, struct termios *t) {
    if (emu_fd_kind(fd, nullptr) == EMU_SERIAL)
        return emu_serial_tcgetattr(t);
    static int (*real)(int, struct termios *);
    return emu_next(real, "tcgetattr")(fd, t);
}

EMU_EXPORT int tcsetattr(int fd, int action, const struct termios *t) {
    if (emu_fd_kind(fd, nullptr) == EMU_SERIAL)
        return emu_serial_tcsetattr(action, t);
    static int (*real)(int, int, const struct termios *);
    return emu_next(real, "tcsetattr")(fd, action, t);
}

EMU_EXPORT int tcflush(int fd, int queue) {
    if (emu_fd_kind(fd, nullptr) == EMU_SERIAL)
        return emu_serial_flush(queue);
    static int (*real)(int, int);
    return emu_next(real, "tcflush")(fd, queue);
}

EMU_EXPORT int tcdrain(int fd) {
    if (emu_fd_kind(fd, nullptr) == EMU_SERIAL)
        return 0; // every byte is with the far end as soon as it is written
    static int (*real)(int);
    return emu_next(real, "tcdrain")(fd);
}

EMU_EXPORT int tcflow(int fd, int action) {
    if (emu_fd_kind(fd, nullptr) == EMU_SERIAL)
        return emu_serial_flow(action);
    static int (*real)(int, int);
    return emu_next(real, "tcflow")(fd, action);
}

EMU_EXPORT int tcsendbreak(int fd, int duration) {
    if (emu_fd_kind(fd, nullptr) == EMU_SERIAL)
        return 0;
    static int (*real)(int, int);
    return emu_next(real, "tcsendbreak")(fd, duration);
}

// The clock and the peer.

namespace {
// The program's own code: the loadable segments of the executable, the
// first object dl_iterate_phdr names.
struct emu_range {
    uintptr_t from, to;
};
emu_range emu_program[8];
int emu_program_ranges = -1;

int emu_first_object(struct dl_phdr_info *info, size_t, void *) {
    emu_program_ranges = 0;
    for (int i = 0; i < info->dlpi_phnum && emu_program_ranges < 8; i++) {
        const auto &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD)
            emu_program[emu_program_ranges++] = {info->dlpi_addr + ph.p_vaddr,
                                                 info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
    }
    return 1; // the first object only
}

bool emu_from_program(void *caller) {
    if (emu_program_ranges < 0)
        dl_iterate_phdr(emu_first_object, nullptr);
    for (int i = 0; i < emu_program_ranges; i++)
        if ((uintptr_t)caller >= emu_program[i].from && (uintptr_t)caller < emu_program[i].to)
            return true;
    return false;
}
} // namespace

// The program's sleeps are simulated time; a library's own waits (the
// window toolkit's event loop behind a stage window) take the wall
// clock's, as they would on the robot.
EMU_EXPORT int emu_libc_usleep(useconds_t us) __asm__("usleep");
EMU_EXPORT int emu_libc_usleep(useconds_t us) {
    emu_init();
    bool program = emu_from_program(__builtin_return_address(0));
    if (emu.world && !program)
        return __real_usleep(us);
    int64_t lasts = (int64_t)us + (program ? emu.oversleep_us : 0);
    if (emu.world)
        return __wrap_usleep((useconds_t)lasts);
    emu.now_us += lasts;
    return 0;
}

namespace {
time_t emu_time(time_t *t) {
    emu_init();
    if (emu.world)
        return __wrap_time(t);
    time_t now = (time_t)(EMU_EPOCH + emu.now_us / 1000000);
    if (t)
        *t = now;
    return now;
}
} // namespace

#ifdef EMU_TIME64
EMU_EXPORT time_t emu_libc_time64(time_t *t) __asm__("__time64");
EMU_EXPORT time_t emu_libc_time64(time_t *t) {
    return emu_time(t);
}

// The 32-bit time of programs built without 64-bit time_t.
EMU_EXPORT int32_t emu_libc_time32(int32_t *t) __asm__("time");
EMU_EXPORT int32_t emu_libc_time32(int32_t *t) {
    int32_t now = (int32_t)emu_time(nullptr);
    if (t)
        *t = now;
    return now;
}
#else
EMU_EXPORT time_t emu_libc_time(time_t *t) __asm__("time");
EMU_EXPORT time_t emu_libc_time(time_t *t) {
    return emu_time(t);
}
#endif

// The boot-time clock, the recorder's and the program's own for timing a
// device, is the simulated one in a world run, the scripted one otherwise.
extern "C" int64_t sim_clock_us(void);
namespace {
int emu_clock(clockid_t clock, struct timespec *ts, int (*next)(clockid_t, struct timespec *)) {
    emu_init();
    int64_t us = clock != CLOCK_BOOTTIME ? -1 : emu.world ? sim_clock_us() : emu.now_us;
    if (us < 0 || !ts)
        return next(clock, ts);
    ts->tv_sec = (time_t)(us / 1000000);
    ts->tv_nsec = (long)(us % 1000000) * 1000;
    return 0;
}
} // namespace

#ifdef EMU_TIME64
EMU_EXPORT int emu_libc_clock_gettime64(clockid_t c,
                                        struct timespec *ts) __asm__("__clock_gettime64");
EMU_EXPORT int emu_libc_clock_gettime64(clockid_t c, struct timespec *ts) {
    static int (*real)(clockid_t, struct timespec *);
    return emu_clock(c, ts, emu_next(real, "__clock_gettime64"));
}
#else
EMU_EXPORT int emu_libc_clock_gettime(clockid_t c, struct timespec *ts) __asm__("clock_gettime");
EMU_EXPORT int emu_libc_clock_gettime(clockid_t c, struct timespec *ts) {
    static int (*real)(clockid_t, struct timespec *);
    return emu_clock(c, ts, emu_next(real, "clock_gettime"));
}
#endif

EMU_EXPORT int emu_libc_accept(int fd, struct sockaddr *addr, socklen_t *len) __asm__("accept");
EMU_EXPORT int emu_libc_accept(int fd, struct sockaddr *addr, socklen_t *len) {
    emu_init();
    if (emu.world)
        return __wrap_accept(fd, addr, len);
    static int (*real)(int, struct sockaddr *, socklen_t *);
    return emu_next(real, "accept")(fd, addr, len);
}

EMU_EXPORT ssize_t emu_libc_recv(int fd, void *buf, size_t n, int flags) __asm__("recv");
EMU_EXPORT ssize_t emu_libc_recv(int fd, void *buf, size_t n, int flags) {
    emu_init();
    if (emu.world)
        return __wrap_recv(fd, buf, n, flags);
    static ssize_t (*real)(int, void *, size_t, int);
    return emu_next(real, "recv")(fd, buf, n, flags);
}

EMU_EXPORT ssize_t emu_libc_recv_chk(int fd, void *buf, size_t n, size_t size,
                                     int flags) __asm__("__recv_chk");
EMU_EXPORT ssize_t emu_libc_recv_chk(int fd, void *buf, size_t n, size_t size, int flags) {
    static ssize_t (*real)(int, void *, size_t, size_t, int);
    emu_init();
    if (n > size || !emu.world)
        return emu_next(real, "__recv_chk")(fd, buf, n, size, flags);
    return __wrap_recv(fd, buf, n, flags);
}

// platform/sim's client falls back on these when robot-sim is not there.
extern "C" {
__attribute__((visibility("hidden"))) int __real_usleep(useconds_t us) {
    static int (*real)(useconds_t);
    return emu_next(real, "usleep")(us);
}

__attribute__((visibility("hidden"))) time_t __real_time(time_t *t) {
    static time_t (*real)(time_t *);
#ifdef EMU_TIME64
    return emu_next(real, "__time64")(t);
#else
    return emu_next(real, "time")(t);
#endif
}

__attribute__((visibility("hidden"))) int __real_accept(int fd, struct sockaddr *addr,
                                                        socklen_t *len) {
    static int (*real)(int, struct sockaddr *, socklen_t *);
    return emu_next(real, "accept")(fd, addr, len);
}

__attribute__((visibility("hidden"))) ssize_t __real_recv(int fd, void *buf, size_t n, int flags) {
    static ssize_t (*real)(int, void *, size_t, int);
    return emu_next(real, "recv")(fd, buf, n, flags);
}
}
