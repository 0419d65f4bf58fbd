// Preloaded into a robot build by the output test: an open of the
// controller's device path opens the pseudo terminal named by
// ROBOT_TEST_TTY instead, so that the unchanged program talks to the test
// through the linux backend's termios layer.
#define _GNU_SOURCE
// Both open and open64 are defined below under their own names, which
// 64-bit file offsets (Debian 13 armhf's default) would rename.
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

static const char *tty_redirect_path(const char *path) {
    const char *tty = getenv("ROBOT_TEST_TTY");
    return tty && strcmp(path, "/dev/ttyACM0") == 0 ? tty : path;
}

static int tty_redirect_open(const char *name, const char *path, int flags, va_list ap) {
    int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, name);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
    return real(tty_redirect_path(path), flags, mode);
}

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int fd = tty_redirect_open("open", path, flags, ap);
    va_end(ap);
    return fd;
}

int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int fd = tty_redirect_open("open64", path, flags, ap);
    va_end(ap);
    return fd;
}
