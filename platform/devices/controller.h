// The motor controller on its USB serial line. robot-sim's model keeps its
// own copy (see README.md here).
#ifndef ROBOT_DEVICES_CONTROLLER_H
#define ROBOT_DEVICES_CONTROLLER_H

#define CONTROLLER_BAUD 115200 // 8N1

#endif
