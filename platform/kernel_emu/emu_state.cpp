// The emulation's state: the board's layout and scripted faults, the table
// of emulated descriptors, and the scripted clock.
#include "emu.h"
#include "devices/gpio_chip.h"
#include "kernel_emu.h"
#include "sim_protocol.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Turns a script text into one global state that stands for the GPIO chips, the I2C devices and
// the serial line. emu_script first resets everything, then hands each KEY=VALUE item to emu_item,
// which checks the value and writes it into emu. Emulated devices are handed out as memfds
// recorded in a table indexed by descriptor number, and emu_fd_kind checks an entry against the
// live descriptor. Time is either counted in emu.now_us or, in a world run, passed to
// __wrap_usleep. emu_init has to run before the state is used, since it picks between the two
// clocks and applies ROBOT_KERNEL_EMU.
extern "C" int __wrap_usleep(useconds_t us);

struct emu_state emu;

namespace {

struct emu_fd {
    enum emu_kind kind;
    int slot;
    int access;
    ino_t ino; // the memfd behind it, so that a descriptor reused elsewhere is not taken for it
};

emu_fd emu_fds[EMU_FDS];
bool emu_ready;

struct emu_layout {
    const char *name;
    struct emu_chip chips[EMU_CHIPS];
    int nchips;
};

// The kernels' GPIO chips of each board: Pi 3 and Pi 4 with the pin
// controller as gpiochip0; Pi 5 on 6.12 without a gpiochip0, its header on
// the RP1 behind the SoC's own controllers.
const emu_layout emu_layouts[] = {
    {"pi3", {{0, GPIO_CHIP_LABEL_PI3, 54, true}, {1, "raspberrypi-exp-gpio", 8, false}}, 2},
    {"pi4", {{0, GPIO_CHIP_LABEL_PI4, 58, true}, {1, "raspberrypi-exp-gpio", 8, false}}, 2},
    {"pi5",
     {{10, "gpio-brcmstb@107d508500", 32, false},
      {11, GPIO_CHIP_LABEL_PI5, 54, true},
      {12, "gpio-brcmstb@107d517c00", 17, false}},
     3},
    {"none", {}, 0},
};

// Replaces the chips but not emu.lines, which is indexed by chip position. Items apply in order,
// so a script's layout goes before its level and busy items: the header's chip is at index 0 on
// pi4 but at index 1 on pi5. An unknown name changes nothing.
int emu_layout_set(const char *name) {
    for (const auto &l : emu_layouts) {
        if (strcmp(l.name, name) == 0) {
            memcpy(emu.chips, l.chips, sizeof emu.chips);
            emu.nchips = l.nchips;
            return 0;
        }
    }
    return -1;
}

void emu_reset(void) {
    // world comes from the environment, not from the script, so it has to survive the memset.
    bool world = emu.world;
    memset(&emu, 0, sizeof emu);
    emu.world = world;
    emu_layout_set("pi4");
    for (auto &chip : emu.lines)
        for (auto &line : chip) {
            // Zero would be a valid descriptor and a valid level, so -1 marks a line without a
            // request and without a scripted level.
            line.request = -1;
            line.level = -1;
            line.flags = 0;
        }
    snprintf(emu.i2c_bus, sizeof emu.i2c_bus, "/dev/i2c-1");
    snprintf(emu.serial, sizeof emu.serial, "/dev/ttyACM0");
}

// A whole number in decimal or 0x hex within [lo, hi].
bool emu_number(const char *text, long lo, long hi, long *out) {
    char *end = nullptr;
    // strtol reports overflow only through errno and leaves an old value standing on success, so
    // it is cleared first.
    errno = 0;
    long v = strtol(text, &end, 0);
    // end == text catches an empty value, and *end catches trailing characters, as in "12x".
    if (end == text || *end != '\0' || errno != 0 || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Splits "a:b:c" into at most `max` fields (in place).
int emu_fields(char *text, char **fields, int max) {
    // Even an empty text gives one (empty) field, so callers with max above 0 may read fields[0]
    // without checking the count.
    int n = 0;
    for (char *p = text; n < max;) {
        fields[n++] = p;
        p = strchr(p, ':');
        if (!p)
            break;
        *p++ = '\0';
    }
    return n;
}

// The pin must not be negative. Null means that the layout has no header chip or that the pin lies
// past its end, as 60 does on pi4 with its 58 lines.
struct emu_line *emu_header_line(long pin) {
    for (int c = 0; c < emu.nchips; c++)
        if (emu.chips[c].header && pin < (long)emu.chips[c].lines)
            return &emu.lines[c][pin];
    return nullptr;
}

bool emu_path(const char *value, char *out) {
    if (value[0] != '/' || strlen(value) >= EMU_PATH_MAX)
        return false;
    snprintf(out, EMU_PATH_MAX, "%s", value);
    return true;
}

// One item of the script. Returns false when it is not one the emulation knows.
bool emu_item(const char *key, char *value) {
    char *f[3];
    long a, b, c;
    if (strcmp(key, "layout") == 0)
        return emu_layout_set(value) == 0;
    if (strcmp(key, "level") == 0) {
        // Room for a third field lets "4:1:0" count as three and be refused, where a limit of two
        // would drop the extra field.
        if (emu_fields(value, f, 3) != 2 || !emu_number(f[0], 0, 63, &a) ||
            !emu_number(f[1], 0, 1, &b) || !emu_header_line(a))
            return false;
        emu_header_line(a)->level = (int)b;
        return true;
    }
    if (strcmp(key, "busy") == 0) {
        int n = emu_fields(value, f, 3);
        if (n > 2 || !emu_number(f[0], 0, 63, &a) || !emu_header_line(a))
            return false;
        struct emu_line *line = emu_header_line(a);
        // emu_fd_new gives out only descriptors below EMU_FDS, so this value marks the line as
        // taken without matching any of them.
        line->request = EMU_FDS; // held outside this process
        line->flags = GPIO_V2_LINE_FLAG_INPUT;
        snprintf(line->consumer, sizeof line->consumer, "%s", n == 2 ? f[1] : "kernel");
        return true;
    }
    if (strcmp(key, "denied") == 0) {
        bool *which = strcmp(value, "gpio") == 0     ? &emu.gpio_denied
                      : strcmp(value, "i2c") == 0    ? &emu.i2c_denied
                      : strcmp(value, "serial") == 0 ? &emu.serial_denied
                                                     : nullptr;
        if (which)
            *which = true;
        return which != nullptr;
    }
    if (strcmp(key, "i2c_bus") == 0)
        return emu_path(value, emu.i2c_bus) && strncmp(value, "/dev/i2c-", 9) == 0;
    // The path must also be one that emu_path_kind recognises as serial, or an open of it would
    // not be classed as the serial device.
    if (strcmp(key, "serial") == 0)
        return emu_path(value, emu.serial) && emu_path_kind(value) == EMU_SERIAL;
    if (strcmp(key, "i2c") == 0 || strcmp(key, "i2c_busy") == 0) {
        if (!emu_number(value, 0, 127, &a))
            return false;
        (key[3] == '\0' ? emu.i2c_present : emu.i2c_busy)[a] = true;
        return true;
    }
    if (strcmp(key, "reg") == 0) {
        if (emu_fields(value, f, 3) != 3 || !emu_number(f[0], 0, 127, &a) ||
            !emu_number(f[1], 0, 255, &b) || !emu_number(f[2], 0, 255, &c))
            return false;
        emu.i2c_present[a] = true;
        emu.i2c_regs[a][b] = (uint8_t)c;
        return true;
    }
    if (strcmp(key, "ranging") == 0) {
        if (emu_fields(value, f, 3) != 2 || !emu_number(f[0], 0, 127, &a) ||
            !emu_number(f[1], 0, 10000, &b))
            return false;
        emu.i2c_present[a] = true;
        // Milliseconds become microseconds, so ranging=0x70:50 stores 50000 for address 112.
        emu.i2c_ranging_us[a] = b * 1000;
        return true;
    }
    if (strcmp(key, "oversleep") == 0) {
        if (!emu_number(value, 0, 1000000, &a))
            return false;
        emu.oversleep_us = a;
        return true;
    }
    return false;
}

} // namespace

int emu_script(const char *script, char *err, size_t size) {
    // Each script starts from the defaults and a clock at zero, never on top of the one before. A
    // refused script leaves the items ahead of the bad one applied.
    emu_reset();
    emu_serial_reset();
    char text[2048];
    if (strlen(script) >= sizeof text) {
        snprintf(err, size, "script longer than %zu bytes", sizeof text - 1);
        return -1;
    }
    snprintf(text, sizeof text, "%s", script);
    char *save = nullptr;
    for (char *item = strtok_r(text, " ;\t\n", &save); item;
         item = strtok_r(nullptr, " ;\t\n", &save)) {
        // Kept for the message, because the item is cut at '=' here and at ':' in emu_fields.
        char whole[256];
        snprintf(whole, sizeof whole, "%s", item);
        char *eq = strchr(item, '=');
        if (eq)
            *eq = '\0';
        if (!eq || !emu_item(item, eq + 1)) {
            snprintf(err, size, "cannot use '%s'", whole);
            return -1;
        }
    }
    return 0;
}

void emu_init(void) {
    if (emu_ready)
        return;
    emu_ready = true;
    const char *fd = getenv(SIM_ENV_FD);
    // Set before emu_script runs, whose reset carries it over.
    emu.world = fd && *fd;
    const char *script = getenv("ROBOT_KERNEL_EMU");
    // Fits the longest refusal: 255 characters of the item and 13 of wording.
    char err[300];
    if (emu_script(script ? script : "", err, sizeof err) != 0) {
        fprintf(stderr, "kernel_emu: ROBOT_KERNEL_EMU: %s\n", err);
        _exit(2);
    }
}

// Compares prefixes only, so "/dev/serial0" and "/dev/ttyUSB3" both count as serial, whether or
// not the script names them.
enum emu_kind emu_path_kind(const char *path) {
    if (strncmp(path, "/dev/gpiochip", 13) == 0)
        return EMU_CHIP;
    if (strncmp(path, "/dev/i2c-", 9) == 0)
        return EMU_I2C;
    static const char *const ttys[] = {"/dev/ttyACM", "/dev/ttyUSB", "/dev/ttyAMA", "/dev/serial"};
    for (const char *t : ttys)
        if (strncmp(path, t, strlen(t)) == 0)
            return EMU_SERIAL;
    return EMU_NONE;
}

// A memfd takes a real descriptor number, so the kernel will not give the same number to another
// file while it is open.
int emu_fd_new(enum emu_kind kind, int slot, int flags) {
    // Indexed by kind, so the order has to follow enum emu_kind.
    static const char *const names[] = {"", "gpiochip", "gpio-line", "i2c-dev", "tty"};
    int fd = memfd_create(names[kind], (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fd >= EMU_FDS || fstat(fd, &st) != 0) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EMFILE;
        return -1;
    }
    if (flags & O_NONBLOCK)
        fcntl(fd, F_SETFL, O_NONBLOCK);
    // The access mode is stored because the memfd itself is always open for reading and writing.
    emu_fds[fd] = {kind, slot, flags & O_ACCMODE, st.st_ino};
    return fd;
}

// Async-signal-safe: the safety stop writes its frame from a signal handler.
enum emu_kind emu_fd_kind(int fd, int *slot) {
    if (fd < 0 || fd >= EMU_FDS || emu_fds[fd].kind == EMU_NONE)
        return EMU_NONE;
    struct stat st;
    // An open descriptor is not proof enough: the number may have been closed and given to another
    // file, which the inode shows.
    if (fstat(fd, &st) != 0 || st.st_ino != emu_fds[fd].ino) {
        emu_fds[fd].kind = EMU_NONE; // closed or replaced behind our back
        return EMU_NONE;
    }
    if (slot)
        *slot = emu_fds[fd].slot;
    return emu_fds[fd].kind;
}

// Indexes the table unchecked, so fd has to be one that emu_fd_kind has just recognised.
int emu_fd_access(int fd) {
    return emu_fds[fd].access;
}

// Asks the descriptor rather than the flags of its open, so a later F_SETFL counts, such as
// serialOpen's return to blocking.
bool emu_fd_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK);
}

// Clears only the table entry; the memfd stays open until it is closed separately.
void emu_fd_forget(int fd) {
    if (fd >= 0 && fd < EMU_FDS)
        emu_fds[fd].kind = EMU_NONE;
}

void emu_sleep_us(int64_t us) {
    if (us <= 0)
        return;
    if (emu.world) {
        while (us > 0) {
            // Steps keep the value within useconds_t: 2500000000 us becomes two sleeps of
            // 1000000000 and one of 500000000.
            useconds_t step = us > 1000000000 ? 1000000000 : (useconds_t)us;
            __wrap_usleep(step);
            us -= step;
        }
    } else {
        emu.now_us += us;
    }
}

extern "C" {

__attribute__((visibility("default"))) int kernel_emu_script(const char *script) {
    // Runs first so that a later emu_init cannot replace this script with the environment's.
    emu_init();
    char err[300];
    if (emu_script(script, err, sizeof err) != 0) {
        fprintf(stderr, "kernel_emu: %s\n", err);
        return -1;
    }
    return 0;
}

__attribute__((visibility("default"))) int64_t kernel_emu_now_us(void) {
    return emu.now_us;
}

// Does not ask whether a device is present: an address without one reads 0 after a reset, while -1
// means an address or register out of range.
__attribute__((visibility("default"))) int kernel_emu_i2c_reg(int addr, int reg) {
    if (addr < 0 || addr > 127 || reg < 0 || reg > 255)
        return -1;
    return emu.i2c_regs[addr][reg];
}

} // extern "C"
