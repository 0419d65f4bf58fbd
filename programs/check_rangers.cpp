// The rangers: each one's identity, how soon it answers after the ranging
// command, and one reading.
#include "check.h"
#include "devices/ranger.h"
#include "platform_config.h"
#include "settings.h"
#include "uss.h"
#include "wiring.h"

#include <unistd.h>

// How long the ranger at `handle` stays off the bus after the ranging
// command: the milliseconds until its result register answers, asked every
// 5 ms, or -1 when it does not within 500 ms of such steps. Timed on the clock
// and never less than the steps: where a sleep or a transfer lasts longer
// than asked (a loaded or emulated machine), the steps alone say too
// little, and the wait they would name is too short.
static int check_ranging_ms(int handle) {
    if (wiringPiI2CWriteReg8(handle, RANGER_REG_COMMAND, RANGER_RANGE_CM) < 0)
        return -1;
    unsigned int start = millis();
    for (int ms = 0; ms <= 500; ms += 5) {
        if (wiringPiI2CReadReg8(handle, RANGER_REG_HIGH) >= 0) {
            int elapsed = (int)(millis() - start);
            return elapsed > ms ? elapsed : ms;
        }
        usleep(5000);
    }
    return -1;
}

// The reading of a ranger that answered its identity, and how soon it
// answers after the ranging command against the wait in force.
static void check_ranger_reading(const std::string &subject, int handle, int (*open_ranger)(void),
                                 int (*read_ranger)(void)) {
    int wait_ms = 50;
    settings_get_number("ROBOT_USS_WAIT_MS", ROBOT_USS_WAIT_MS, &wait_ms);
    int ranging = check_ranging_ms(handle);
    if (ranging > wait_ms) {
        check_report(false, subject,
                     check_format("identity %d, but it answers only %d ms after the ranging "
                                  "command (ROBOT_USS_WAIT_MS %d): every reading is -1",
                                  RANGER_IDENTITY, ranging, wait_ms),
                     check_format("set ROBOT_USS_WAIT_MS=%d in /etc/default/robot", ranging + 10));
        return;
    }
    check_quietly(open_ranger);
    int distance = read_ranger();
    if (distance < 0)
        check_report(
            false, subject,
            check_format("identity %d, but one ranging gave no valid reading", RANGER_IDENTITY),
            "leave 21 to 605 cm free in front of it and check its power");
    else
        check_report(true, subject, check_format("identity %d, %d cm", RANGER_IDENTITY, distance));
}

void check_rangers(void) {
    static const struct {
        const char *name;
        int address;
        int (*open_ranger)(void);
        int (*read_ranger)(void);
    } rangers[] = {
        {"left", RANGER_ADDRESS_LEFT, uss_open_l, uss_get_l},
        {"right", RANGER_ADDRESS_RIGHT, uss_open_r, uss_get_r},
        {"back", RANGER_ADDRESS_BACK, uss_open_b, uss_get_b},
        {"second back", RANGER_ADDRESS_BACK2, uss_open_b2, uss_get_b2},
    };
    const char *bus = check_value("ROBOT_I2C_BUS");
    for (const auto &r : rangers) {
        std::string subject =
            check_format("ranger %s (address %d, 0x%02x)", r.name, r.address, r.address);
        int handle = check_i2c_opened() ? wiringPiI2CSetup(r.address) : -1;
        // The handle is the backend's, kept like the programs keep theirs:
        // the device calls have no close for it.
        int identity = handle >= 0 ? wiringPiI2CReadReg8(handle, RANGER_REG_IDENTITY) : -1;
        if (!check_i2c_opened()) {
            check_report(false, subject, "not asked: the I2C bus did not open",
                         "see the I2C bus line above");
        } else if (identity < 0) {
            check_report(false, subject, "no answer",
                         check_format("check its wiring and address: sudo i2cdetect -y %s lists "
                                      "the addresses that answer",
                                      check_i2c_number(bus ? bus : "").c_str()));
        } else if (identity != RANGER_IDENTITY) {
            check_report(
                false, subject,
                check_format("its identity register reads %d, not %d", identity, RANGER_IDENTITY),
                check_format("another device answers at 0x%02x: give the ranger that "
                             "address or move the other device",
                             r.address));
        } else {
            check_ranger_reading(subject, handle, r.open_ranger, r.read_ranger);
        }
    }
}
