// The ultrasonic rangers on the I2C bus: identity, the ranging command, and
// the result registers, from a ray cast of the field across the beam.
#include "model.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
constexpr int kI2cBase = 100; // handles are kI2cBase + address
} // namespace

int Model::i2c_setup(int address) {
    // Opening the bus for an address succeeds whether or not a device is there.
    if (address < 0 || address > 127)
        return -1;
    return kI2cBase + address;
}

int Model::ranger_index(int fd) const {
    for (size_t i = 0; i < w_.rangers.size(); i++)
        if (kI2cBase + w_.rangers[i].address == fd)
            return (int)i;
    return -1;
}

int Model::i2c_read(int fd, int reg) {
    int i = ranger_index(fd);
    if (i < 0 || rangers_[i].fault == "absent")
        return -1;
    switch (reg) {
    case 0:
        return rangers_[i].fault == "identity" ? 5 : 6;
    case 2:
        return (rangers_[i].raw >> 8) & 0xFF;
    case 3:
        return rangers_[i].raw & 0xFF;
    default:
        return 0;
    }
}

int Model::i2c_write(int fd, int reg, int value) {
    int i = ranger_index(fd);
    if (i < 0 || rangers_[i].fault == "absent")
        return -1;
    if (reg != 0 || value != 81)
        return 0;
    const Ranger &g = w_.rangers[i];
    Vec2 at = to_world(pose_, g.mount);
    double best = -1;
    for (int r = 0; r < g.rays; r++) {
        double off = g.rays == 1 ? 0 : -g.beam / 2 + g.beam * r / (g.rays - 1);
        double d = ray_cast(obs_, at, pose_.h + g.dir + off, g.range);
        if (d >= 0 && (best < 0 || d < best))
            best = d;
    }
    // The system adds 5 cm to every reading, so the ranger reports 5 short;
    // nothing within its range is no echo (0).
    int raw = 0;
    if (best >= 0 && rangers_[i].fault != "no_echo")
        raw = std::max(0, (int)std::lround(best) - 5);
    rangers_[i].raw = raw;
    rec_.trace(TraceLine(now_us_, "ranger")
                   .integer("address", g.address)
                   .integer("raw", raw)
                   .num("cm", best, 1));
    return 0;
}

} // namespace sim
