// The three switch inputs (GPIO 4, 6 and 8, Broadcom numbers, pulled up).
// A switch reads 0 while it pulls its line low.
#ifndef ROBOT_IO_H
#define ROBOT_IO_H

int io_open(void);
void io_get_sw(int *sw_f, int *sw_2, int *sw_3);

#endif
