// The GPIO switches, and the intake whose switch reads 0 while it holds a
// ball.
#include "model.h"

namespace sim {

int Model::gpio_setup() {
    rec_.trace(TraceLine(now_us_, "gpio_setup").boolean("ok", w_.gpio_ok));
    return w_.gpio_ok ? 0 : -1;
}

// A pin with no entry in levels_ reads 1. A held ball pulls the intake's pin to 0 whatever its
// entry says.
int Model::pin_level(int pin) const {
    int level = 1; // pulled up
    auto it = levels_.find(pin);
    if (it != levels_.end())
        level = it->second;
    if (pin == w_.intake.pin)
        for (const auto &b : balls_)
            if (b.in_intake)
                level = 0;
    return level;
}

// Bit n is pin n and starts at 1; only low pins are cleared, so pin 3 at 0 clears 0x8. Pins
// outside 0 to 63 have no bit.
uint64_t Model::pin_levels() const {
    uint64_t bits = ~(uint64_t)0;
    for (const auto &[pin, level] : levels_)
        if (pin >= 0 && pin < 64 && level == 0)
            bits &= ~((uint64_t)1 << pin);
    // A held ball leaves no mark in levels_, so the intake's pin is asked again through pin_level.
    if (w_.intake.pin >= 0 && w_.intake.pin < 64 && pin_level(w_.intake.pin) == 0)
        bits &= ~((uint64_t)1 << w_.intake.pin);
    return bits;
}

int Model::digital_read(int pin) {
    int level = pin_level(pin);
    rec_.trace(TraceLine(now_us_, "switch").integer("pin", pin).integer("level", level));
    return level;
}

// A ball in front of the intake is taken in while the robot drives.
void Model::take_in_balls(int64_t at_us) {
    // The intake takes one ball at a time. This pass comes first because the held ball may stand
    // later in the list than a free one within reach.
    bool full = false;
    for (const auto &b : balls_)
        full = full || b.in_intake;
    Vec2 in = to_world(pose_, w_.intake.mount);
    for (auto &b : balls_) {
        if (full || b.in_intake || b.gone)
            continue;
        if (distance(in, b.ball.centre) < w_.intake.radius + b.ball.radius) {
            b.in_intake = true;
            full = true;
            balls_taken_++;
            rec_.say(at_us, "sim", "ball taken into the intake");
            rec_.trace(TraceLine(at_us, "intake").boolean("ball", true));
        }
    }
    for (auto &b : balls_)
        if (b.in_intake)
            b.ball.centre = in;
}

} // namespace sim
