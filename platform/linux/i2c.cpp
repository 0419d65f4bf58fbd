// I2C on the i2c-dev interface: one open bus device per ranger, its slave
// address selected once, byte registers through SMBus transfers.
#include "wiring.h"
#include "platform_config.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern "C" {
#include <i2c/smbus.h>
}

int wiringPiI2CSetup(const int devId) {
    int fd = open(ROBOT_I2C_BUS, O_RDWR);
    if (fd < 0)
        return -1;
    if (ioctl(fd, I2C_SLAVE, devId) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int wiringPiI2CReadReg8(int fd, int reg) {
    int value = i2c_smbus_read_byte_data(fd, (unsigned char)reg);
    return value < 0 ? -1 : (value & 0xFF);
}

int wiringPiI2CWriteReg8(int fd, int reg, int data) {
    return i2c_smbus_write_byte_data(fd, (unsigned char)reg, (unsigned char)data) < 0 ? -1 : 0;
}
