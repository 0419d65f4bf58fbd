// I2C on the i2c-dev interface: one open bus device per ranger, its slave
// address selected once, byte registers through SMBus transfers made with
// the I2C_SMBUS ioctl.
#include "wiring.h"
#include "platform_config.h"
#include "settings.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

int wiringPiI2CSetup(const int devId) {
    const char *bus;
    if (settings_get("ROBOT_I2C_BUS", ROBOT_I2C_BUS, &bus) != 0)
        return -1;
    int fd = open(bus, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (ioctl(fd, I2C_SLAVE, devId) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One byte-data transfer of register `reg`; `data` is sent or received.
static int i2c_transfer(int fd, __u8 read_write, int reg, union i2c_smbus_data *data) {
    struct i2c_smbus_ioctl_data args;
    args.read_write = read_write;
    args.command = (__u8)reg;
    args.size = I2C_SMBUS_BYTE_DATA;
    args.data = data;
    return ioctl(fd, I2C_SMBUS, &args) < 0 ? -1 : 0;
}

int wiringPiI2CReadReg8(int fd, int reg) {
    union i2c_smbus_data data;
    data.byte = 0;
    if (i2c_transfer(fd, I2C_SMBUS_READ, reg, &data) != 0)
        return -1;
    return data.byte;
}

int wiringPiI2CWriteReg8(int fd, int reg, int data) {
    union i2c_smbus_data value;
    value.byte = (__u8)data;
    return i2c_transfer(fd, I2C_SMBUS_WRITE, reg, &value);
}
