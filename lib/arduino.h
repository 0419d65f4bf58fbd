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

// Whether `frame` can be the controller's answer to the query `query`
// (CMD_GET_RUNMODE, CMD_GET_DIST or CMD_GET_BATT): its marks as the
// controller sets them (the start bit on the first byte only, the fill bit
// 0), not the query sent back, and for a status a code the controller
// reports (1 to 5) with its speed within +-ARDUINO_SPEED_MAX and the
// distance or angle within +-ARDUINO_DONE_MAX, for the battery
// ARDUINO_BATT_MIN (a controller on USB power with its battery unplugged
// reads 0) to ARDUINO_BATT_MAX volts. Returns 0, or -1 with what
// does not fit in `*why`.
#define ARDUINO_SPEED_MAX 255
#define ARDUINO_DONE_MAX 10000
#define ARDUINO_BATT_MIN 0.0
#define ARDUINO_BATT_MAX 30.0
int arduino_answer_fits(int16_t query, serial_data_t frame, const char **why);

// Counts the links opened, so that what is known of a link's answers
// starts afresh with each.
unsigned arduino_opened(void);

// The stop made sure of: sends the stop command, asks for the status and
// sends the stop again until a fitting status reports no motion (code 1 or
// 5), at most ARDUINO_STOP_ROUNDS times, 50 ms each. Returns 0 once the
// controller reported no motion, -1 when it never did (a line that answers
// nothing gets the stop ARDUINO_STOP_ROUNDS times). Only writes, reads and
// sleeps: it may run in a signal handler.
#define ARDUINO_STOP_ROUNDS 6
int arduino_stop_sure(void);

// Once the link is open: on SIGINT, SIGTERM, SIGHUP, SIGQUIT or a crash
// signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) make sure of the stop
// (arduino_stop_sure), then end the process as that signal ends it (exit status and core dump as
// without the handler), so that a robot whose program dies does not drive
// on with its last run. SIGINT, SIGTERM, SIGHUP and SIGQUIT are acted on
// in the main thread whichever thread they reach. A signal the process
// inherited as ignored stays ignored.
void arduino_stop_on_signal(void);

#endif
