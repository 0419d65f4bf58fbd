// The kernel-interface emulation as tests that link it see it.
//
// The library answers open/ioctl/read/write/close for /dev/gpiochip*, the
// I2C bus and the controller's serial device as the kernel would. Its state
// is scripted by a text of items separated by spaces or ';' (the same text
// as ROBOT_KERNEL_EMU when it is preloaded):
//
//   layout=pi3|pi4|pi5|none  the GPIO chips (default pi4)
//   level=PIN:0|1            the level an input of the header's chip reads
//                            (otherwise 1 with pull-up, 0 without)
//   busy=PIN[:CONSUMER]      the line is held by another consumer
//   denied=gpio|i2c|serial   opening those devices fails with EACCES
//   i2c_bus=PATH             the bus device (default /dev/i2c-1)
//   i2c=ADDR                 a device answers at ADDR (0x.. or decimal)
//   reg=ADDR:REG:VALUE       a register of a device (the device answers)
//   i2c_busy=ADDR            ADDR is claimed by a kernel driver
//   ranging=ADDR:MS          after the ranging command (81 at register 0) the
//                            device acknowledges nothing for MS milliseconds
//   serial=PATH              the controller's serial device (default /dev/ttyACM0)
//   oversleep=US             each of the program's sleeps lasts US microseconds
//                            longer than asked, as on a loaded or emulated
//                            machine (in a world run too)
#ifndef KERNEL_EMU_H
#define KERNEL_EMU_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Resets every device to the script's state. Returns 0, or -1 with one
// line on standard error naming the bad item.
int kernel_emu_script(const char *script);
// Bytes the serial device's far end sends to the program.
void kernel_emu_serial_feed(const void *bytes, size_t n);
// Takes up to `size` of the bytes the program wrote to the serial device.
size_t kernel_emu_serial_sent(void *buf, size_t size);
// The scripted clock: microseconds slept or waited so far (the boot-time
// clock reads it).
int64_t kernel_emu_now_us(void);
// The register values a device at `addr` holds now.
int kernel_emu_i2c_reg(int addr, int reg);

#ifdef __cplusplus
}
#endif

#endif
