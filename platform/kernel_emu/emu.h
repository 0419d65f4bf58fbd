// Between the parts of the kernel-interface emulation: the scripted state,
// the table of emulated descriptors, and the three device families.
//
// Every emulated descriptor is a real one (a memfd), so that numbering,
// fcntl and close-on-exec behave; the table says what stands behind it.
// Device values come from robot-sim's world when the program runs under it
// (ROBOT_SIM_FD set, the calls of platform/sim's client), otherwise from
// the scripted state.
#ifndef KERNEL_EMU_EMU_H
#define KERNEL_EMU_EMU_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

enum emu_kind { EMU_NONE, EMU_CHIP, EMU_LINES, EMU_I2C, EMU_SERIAL };

#define EMU_FDS 1024
#define EMU_CHIPS 8
#define EMU_LINES_MAX 64
#define EMU_PATH_MAX 64

struct emu_chip {
    int number; // N of /dev/gpiochipN
    char label[32];
    unsigned lines;
    bool header; // the pin controller whose lines are the header's Broadcom pins
};

// One line of a chip as the kernel keeps it.
struct emu_line {
    int request;       // the line request holding it, -1 free
    char consumer[32]; // holder's name while used
    uint64_t flags;    // its configuration (direction, bias, ...)
    int level;         // scripted level of an input, -1 by its bias
    int output;        // value driven as an output
};

struct emu_state {
    bool world; // robot-sim answers through platform/sim's client
    struct emu_chip chips[EMU_CHIPS];
    int nchips;
    struct emu_line lines[EMU_CHIPS][EMU_LINES_MAX];
    bool gpio_denied, i2c_denied, serial_denied;
    char i2c_bus[EMU_PATH_MAX];
    char serial[EMU_PATH_MAX];
    bool i2c_present[128];
    bool i2c_busy[128];
    uint8_t i2c_regs[128][256];
    int64_t i2c_ranging_us[128]; // how long a ranging command keeps a device off the bus
    int64_t i2c_ready_us[128];   // when the ranging under way ends
    int64_t now_us;              // the scripted clock
    int64_t oversleep_us;        // how much longer than asked each of the program's sleeps lasts
};

extern struct emu_state emu;

// Resets the state to the default layout and applies `script`; on a bad
// item writes one line to `err` and returns -1.
int emu_script(const char *script, char *err, size_t size);
// Applies ROBOT_KERNEL_EMU once; a bad script ends the process.
void emu_init(void);

// The descriptor table. emu_fd_new makes a real descriptor for `kind`
// (-1 with errno set when it cannot); emu_fd_kind tells what stands behind
// `fd` and its slot.
int emu_fd_new(enum emu_kind kind, int slot, int flags);
enum emu_kind emu_fd_kind(int fd, int *slot);
int emu_fd_access(int fd); // O_RDONLY, O_WRONLY or O_RDWR as opened
bool emu_fd_nonblocking(int fd);
void emu_fd_forget(int fd);

// The scripted clock (and robot-sim's clock in a world run).
void emu_sleep_us(int64_t us);

// Each family: open (-1 with errno), ioctl, read, write and close of its
// descriptors. Results follow the system calls: -1 with errno.
int emu_gpio_open(const char *path, int flags);
int emu_gpio_ioctl(enum emu_kind kind, int slot, unsigned long request, void *arg);
void emu_gpio_close(enum emu_kind kind, int slot);

int emu_i2c_open(const char *path, int flags);
int emu_i2c_ioctl(int slot, unsigned long request, unsigned long arg);
void emu_i2c_close(int slot);

struct termios;
void emu_serial_reset(void);
int emu_serial_open(const char *path, int flags);
int emu_serial_ioctl(unsigned long request, void *arg);
int emu_serial_tcgetattr(struct termios *t);
int emu_serial_tcsetattr(int action, const struct termios *t);
int emu_serial_flush(int queue);
int emu_serial_flow(int action);
ssize_t emu_serial_read(int fd, void *buf, size_t n);
ssize_t emu_serial_write(const void *buf, size_t n);
void emu_serial_close(void);

// Which family a device path belongs to, whether or not it exists.
enum emu_kind emu_path_kind(const char *path);

#endif
