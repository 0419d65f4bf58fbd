// The i2c-dev interface of one bus: I2C_SLAVE selects the address, the
// I2C_SMBUS ioctl moves register bytes. In a world run the registers are
// robot-sim's rangers (wiringPiI2CSetup/ReadReg8/WriteReg8 of platform/sim);
// otherwise the scripted devices. A transfer that no device acknowledges
// (none at the address, or a ranger still ranging) fails with EREMOTEIO,
// as the Pi's I2C controllers report a missing acknowledge (i2c-bcm2835 on
// the Pi 3 and 4, i2c-designware of the Pi 5's RP1).
#include "emu.h"
#include "devices/ranger.h"
#include "wiring.h"

#include <errno.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <string.h>

namespace {

#define EMU_I2C_FDS 64

struct emu_client {
    bool open;
    int addr;
    bool tenbit;
    int handle; // robot-sim's handle for the address, -1 none
};

emu_client emu_clients[EMU_I2C_FDS];

int emu_fail(int err) {
    errno = err;
    return -1;
}

bool emu_ranging(int addr) {
    return emu.now_us < emu.i2c_ready_us[addr];
}

int emu_reg_read(const emu_client *c, int reg) {
    if (emu.world)
        return c->handle < 0 ? -1 : wiringPiI2CReadReg8(c->handle, reg);
    if (c->tenbit || c->addr > 127 || !emu.i2c_present[c->addr] || emu_ranging(c->addr))
        return -1;
    return emu.i2c_regs[c->addr][reg];
}

int emu_reg_write(const emu_client *c, int reg, int value) {
    if (emu.world)
        return c->handle < 0 ? -1 : wiringPiI2CWriteReg8(c->handle, reg, value);
    if (c->tenbit || c->addr > 127 || !emu.i2c_present[c->addr] || emu_ranging(c->addr))
        return -1;
    emu.i2c_regs[c->addr][reg] = (uint8_t)value;
    // A ranging command: the ranger leaves the bus until it has ranged.
    if (reg == RANGER_REG_COMMAND && value == RANGER_RANGE_CM)
        emu.i2c_ready_us[c->addr] = emu.now_us + emu.i2c_ranging_us[c->addr];
    return 0;
}

int emu_slave(emu_client *c, unsigned long addr, bool force) {
    if (addr > 0x3ff || (!c->tenbit && addr > 0x7f))
        return emu_fail(EINVAL);
    if (!force && addr <= 0x7f && emu.i2c_busy[addr])
        return emu_fail(EBUSY);
    c->addr = (int)addr;
    c->handle = emu.world && addr <= 0x7f ? wiringPiI2CSetup((int)addr) : -1;
    return 0;
}

int emu_smbus(emu_client *c, const struct i2c_smbus_ioctl_data *args) {
    if (!args)
        return emu_fail(EFAULT);
    if (args->size > I2C_SMBUS_I2C_BLOCK_DATA)
        return emu_fail(EINVAL);
    if (args->read_write != I2C_SMBUS_READ && args->read_write != I2C_SMBUS_WRITE)
        return emu_fail(EINVAL);
    bool no_data = args->size == I2C_SMBUS_QUICK ||
                   (args->size == I2C_SMBUS_BYTE && args->read_write == I2C_SMBUS_WRITE);
    if (!no_data && !args->data)
        return emu_fail(EINVAL);
    if (args->size != I2C_SMBUS_BYTE_DATA)
        return emu_fail(EOPNOTSUPP); // only byte registers are emulated
    if (args->read_write == I2C_SMBUS_READ) {
        int v = emu_reg_read(c, args->command);
        if (v < 0)
            return emu_fail(EREMOTEIO);
        args->data->byte = (uint8_t)v;
        return 0;
    }
    return emu_reg_write(c, args->command, args->data->byte) < 0 ? emu_fail(EREMOTEIO) : 0;
}

} // namespace

int emu_i2c_open(const char *path, int flags) {
    if (strcmp(path, emu.i2c_bus) != 0)
        return emu_fail(ENOENT);
    if (emu.i2c_denied)
        return emu_fail(EACCES);
    int slot = 0;
    while (slot < EMU_I2C_FDS && emu_clients[slot].open)
        slot++;
    if (slot == EMU_I2C_FDS)
        return emu_fail(EMFILE);
    int fd = emu_fd_new(EMU_I2C, slot, flags);
    if (fd >= 0)
        emu_clients[slot] = {true, 0, false, -1};
    return fd;
}

int emu_i2c_ioctl(int slot, unsigned long request, unsigned long arg) {
    emu_client *c = &emu_clients[slot];
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        return emu_slave(c, arg, request == I2C_SLAVE_FORCE);
    case I2C_TENBIT:
        c->tenbit = arg != 0;
        return 0;
    case I2C_FUNCS:
        if (!arg)
            return emu_fail(EFAULT);
        *(unsigned long *)arg = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
        return 0;
    case I2C_SMBUS:
        return emu_smbus(c, (const struct i2c_smbus_ioctl_data *)arg);
    case I2C_RETRIES:
    case I2C_TIMEOUT:
        return 0;
    default: // I2C_RDWR and I2C_PEC are not emulated
        return emu_fail(ENOTTY);
    }
}

void emu_i2c_close(int slot) {
    emu_clients[slot].open = false;
}
