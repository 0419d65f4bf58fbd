// Device calls used by the robot's modules.
//
// The names and C signatures are those of the wiringPi library, so that the
// modules read the same whichever backend answers them. Exactly one backend
// is linked into each executable: linux (termios, i2c-dev, GPIO character
// device), wiringpi (the real library), sim (messages to robot-sim) or the
// in-process fake used by the unit tests.
#ifndef ROBOT_PLATFORM_WIRING_H
#define ROBOT_PLATFORM_WIRING_H

// pinMode modes and pullUpDnControl settings, with wiringPi's values.
#define INPUT 0
#define OUTPUT 1
#define PUD_OFF 0
#define PUD_DOWN 1
#define PUD_UP 2

#ifdef __cplusplus
extern "C" {
#endif

// Serial port: returns a handle, or -1 when the device cannot be opened or
// the baud rate is not one the line supports.
int serialOpen(const char *device, const int baud);
void serialClose(const int fd);
// Bytes waiting to be read, or -1 on error.
int serialDataAvail(const int fd);
// One byte (0..255), or -1 when none arrived within the line's timeout.
int serialGetchar(const int fd);
void serialPutchar(const int fd, const unsigned char c);

// GPIO with Broadcom pin numbers. Returns 0, or -1 when the pins cannot be
// reached; it never ends the process.
int wiringPiSetupGpio(void);
void pinMode(int pin, int mode);
void pullUpDnControl(int pin, int pud);
int digitalRead(int pin);

// I2C: a handle for the device at `devId` on the robot's bus, or -1.
int wiringPiI2CSetup(const int devId);
// The register's byte (0..255), or -1 when the transfer failed.
int wiringPiI2CReadReg8(int fd, int reg);
int wiringPiI2CWriteReg8(int fd, int reg, int data);

// Milliseconds on a clock that only runs forward, the one the program's
// sleeps move (simulated under robot-sim). Only the difference of two
// readings means anything; it wraps as unsigned arithmetic does.
unsigned int millis(void);

#ifdef __cplusplus
}
#endif

#endif
