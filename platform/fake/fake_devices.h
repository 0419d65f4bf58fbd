// In-process fake devices and clock for the unit tests.
//
// The fake answers every call of the device seam (wiring.h) from state the
// test sets up: a motor controller that decodes the frames it is sent and
// answers queries, rangers that answer their registers like the real ones,
// switch levels, and a virtual clock behind millis, usleep and time (swapped in at
// link time with -Wl,--wrap). A budget of virtual time ends a program's
// endless loop: the sleep that passes it throws fake_budget_spent.
#ifndef ROBOT_FAKE_DEVICES_H
#define ROBOT_FAKE_DEVICES_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct fake_budget_spent {};

// Everything back to its start: clock 0, link opens as handle 3, no bytes
// waiting, controller model off, rangers absent, all switch levels 1.
void fake_reset();

// Virtual clock, in microseconds since fake_reset.
uint64_t fake_now_us();
void fake_set_epoch(long seconds); // what time() reads at clock 0
void fake_set_budget_us(uint64_t budget);
// A wait for something that never comes: the clock runs to the end of the
// budget, which throws fake_budget_spent.
[[noreturn]] void fake_wait_out_budget();
uint64_t fake_sleep_count();

// Serial line.
void fake_serial_set_open_result(int fd);
std::string fake_serial_opened_device();
int fake_serial_opened_baud();
void fake_serial_push(const std::vector<uint8_t> &bytes);          // waiting now
void fake_serial_push_on_sleep(const std::vector<uint8_t> &bytes); // arrive in the next sleep
size_t fake_serial_waiting();
const std::vector<uint8_t> &fake_serial_written();
void fake_serial_clear_written();
void fake_serial_mirror_fd(int fd); // also copy every written byte to fd (-1: off)

// Motor controller model on the serial line. When on, every 7-byte frame
// written is decoded and recorded; queries are answered during the sleep
// that follows them.
struct fake_message {
    int command, value1, value2;
    uint64_t at_us;
};
void fake_controller_on();
const std::vector<fake_message> &fake_controller_messages(); // everything sent to it
std::vector<fake_message> fake_controller_commands();        // without the queries
// A straight or turn lasts this many status queries (reporting its code)
// before the status reads 1. Default 1.
void fake_controller_set_motion_queries(int queries);
// Status codes answered, in order, before the model's own answers.
void fake_controller_script_status(const std::vector<int> &codes);
void fake_controller_set_status_extra(int value1, int value2);
void fake_controller_set_batt(int volts_x100);
// Or a battery answer computed at each battery query.
void fake_controller_batt_source(std::function<int()> volts_x100);
void fake_controller_set_dist(int dist1, int dist2);
void fake_controller_set_silent(bool silent); // no answers at all
// For death tests of code that ends the process: at exit, writes the
// commands taken so far to standard error as one line, e.g.
// "commands: 3 5 -5, 1 0 0".
void fake_controller_tell_commands_at_exit();
// `count` stop commands as fake_controller_tell_commands_at_exit writes
// them (the stop made sure of sends ARDUINO_STOP_ROUNDS on a silent line).
std::string fake_stops(int count);
// The three values encoded as the controller would send them.
std::vector<uint8_t> fake_frame(int command, int value1, int value2);

// Rangers, by I2C address. Absent rangers still get a handle but read -1.
void fake_i2c_set_bus_ok(bool ok);
void fake_ranger_add(int address, int identity = 6);
// Raw results (cm, before the system's 5 cm offset) for the next rangings;
// once they run out the last one repeats.
void fake_ranger_push(int address, const std::vector<int> &raw);
// Or a result computed at each ranging.
void fake_ranger_source(int address, std::function<int()> raw);
void fake_ranger_fail_reg(int address, int reg, bool fail);
int fake_ranger_count(int address);             // rangings started
const std::vector<std::string> &fake_i2c_log(); // "setup 112", "w 112 0 81", "r 112 3"

// Switches.
void fake_gpio_set_setup_result(int result);
void fake_gpio_set_level(int pin, int level);
void fake_gpio_push_levels(int pin, const std::vector<int> &levels); // then the last repeats
const std::vector<std::string> &fake_gpio_log(); // "setup", "mode 4 0", "pud 4 2", "read 4"

// Standard output of the code under test, captured through fd 1.
void fake_capture_begin();
std::string fake_capture_end();
// Everything written to `f` so far, from its start.
std::string fake_read_all(FILE *f);

#endif
