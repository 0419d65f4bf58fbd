// The ultrasonic rangers on the I2C bus: their addresses, registers,
// identity and ranging command. robot-sim's model keeps its own copy
// (see README.md here).
#ifndef ROBOT_DEVICES_RANGER_H
#define ROBOT_DEVICES_RANGER_H

#define RANGER_ADDRESS_LEFT 0x70 // 112
#define RANGER_ADDRESS_RIGHT 0x71
#define RANGER_ADDRESS_BACK 0x72
#define RANGER_ADDRESS_BACK2 0x73

#define RANGER_REG_COMMAND 0  // written: starts a ranging
#define RANGER_REG_IDENTITY 0 // read: the part's identity
#define RANGER_REG_HIGH 2     // the last result, high byte
#define RANGER_REG_LOW 3      // and low byte
#define RANGER_REGS 4

#define RANGER_IDENTITY 6
#define RANGER_RANGE_CM 81 // the command of a ranging in centimetres

#endif
