// Messages between a program built with the sim backend and robot-sim.
//
// robot-sim starts the program with one end of a SOCK_SEQPACKET socket pair
// inherited under the descriptor named in ROBOT_SIM_FD. Every device call,
// sleep and peer wait of the program is one request record; the calls that
// need an answer then read one reply record. Records are written with one
// send() each, so a request sent from a signal handler never splits another.
#ifndef ROBOT_SIM_PROTOCOL_H
#define ROBOT_SIM_PROTOCOL_H

#include <stdint.h>

#define SIM_ENV_FD "ROBOT_SIM_FD"
#define SIM_RX_MAX 256
#define SIM_TEXT_MAX 512

enum sim_op {
    SIM_HELLO = 1,    // -> reply: now_us, epoch
    SIM_SERIAL_OPEN,  // text = device, a = baud -> result = handle or -1
    SIM_SERIAL_CLOSE, // a = handle; no reply
    SIM_SERIAL_PUT,   // a = handle, b = byte; no reply
    SIM_GPIO_SETUP,   // -> result 0 or -1
    SIM_PIN_MODE,     // a = pin, b = mode; no reply
    SIM_PULL,         // a = pin, b = pull; no reply
    SIM_DIGITAL_READ, // a = pin -> result = level
    SIM_I2C_SETUP,    // a = address -> result = handle or -1
    SIM_I2C_READ,     // a = handle, b = register -> result = byte or -1
    SIM_I2C_WRITE,    // a = handle, b = register, c = value -> result
    SIM_SLEEP,        // us = microseconds -> reply once the time has passed
    SIM_ACCEPT,       // a = port, b = IPv4 address (network order) -> reply once connected
    SIM_RECV,         // a = bytes wanted -> reply once the peer has sent or hung up
    SIM_CAMERA,       // a = device -> result 0 with text = frame file, or -1
};

struct sim_request {
    int32_t op;
    int32_t a, b, c;
    int64_t us;
    char text[SIM_TEXT_MAX];
};

// Every reply carries the simulated time and the serial bytes that reached
// the program's line since the previous reply.
struct sim_reply {
    int32_t result;
    int32_t rx_len;
    int64_t now_us;
    int64_t epoch;
    uint8_t rx[SIM_RX_MAX];
    char text[SIM_TEXT_MAX];
};

#endif
