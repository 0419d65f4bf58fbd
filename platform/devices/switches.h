// The three switches on the GPIO header, by Broadcom number; each is pulled
// up and reads 0 when closed (the first while a ball is in the intake).
// robot-sim's model keeps its own copy (see README.md here).
#ifndef ROBOT_DEVICES_SWITCHES_H
#define ROBOT_DEVICES_SWITCHES_H

#define SWITCH_PIN_1 4
#define SWITCH_PIN_2 6
#define SWITCH_PIN_3 8

#endif
