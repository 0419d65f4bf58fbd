// The four I2C ultrasonic rangers: left and right look ahead, back and
// second back look behind. A reading is a distance in cm from 21 to 605, or
// -1 when the ranger gave no valid echo.
#ifndef ROBOT_USS_H
#define ROBOT_USS_H

int uss_open_l(void);
int uss_open_r(void);
int uss_open_b(void);
int uss_open_b2(void);

int uss_get_l(void);
int uss_get_r(void);
int uss_get_b(void);
int uss_get_b2(void);

#endif
