// Serial link to the motor controller: the port and the message codec.
//
// A message is three signed 16-bit values. On the line it travels as one
// 7-byte frame whose 48 data bits fill the low seven bits of each byte, most
// significant first; only the first byte has its top bit set.
#ifndef ROBOT_ARDUINO_H
#define ROBOT_ARDUINO_H

#include <stdint.h>

// Command codes on the wire.
#define CMD_STOP 1
#define CMD_STRAIGHT 2
#define CMD_ROTATE 3
#define CMD_MODE3 4
#define CMD_MODE4 5
// Query codes.
#define CMD_GET_RUNMODE 10
#define CMD_GET_DIST 11
#define CMD_GET_BATT 12

typedef struct {
    int16_t command;
    int16_t value1;
    int16_t value2;
} command_data_t;

// The message as six bytes, each value high byte first.
typedef struct {
    uint8_t data[6];
} middle_data_t;

// The frame as it goes on the line, data[0] first.
typedef struct {
    uint8_t data[7];
} serial_data_t;

int arduino_open(void);
void arduino_close(void);
void arduino_clear(void);
int arduino_read(serial_data_t *frame);
void arduino_write(serial_data_t frame);

middle_data_t arduino_encode2(command_data_t message);
serial_data_t arduino_encode1(middle_data_t bytes);
middle_data_t arduino_decode1(serial_data_t frame);
command_data_t arduino_decode2(middle_data_t bytes);

void arduino_send(command_data_t message);
int arduino_receive(command_data_t *message);

// Once the link is open: on SIGINT, SIGTERM, SIGHUP, SIGQUIT or a crash
// signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) send the stop command,
// then end the process as that signal ends it (exit status and core dump as
// without the handler), so that a robot whose program dies does not drive
// on with its last run. A signal the process inherited as ignored stays
// ignored.
void arduino_stop_on_signal(void);

#endif
