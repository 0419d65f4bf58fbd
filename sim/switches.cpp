// The GPIO switches, and the intake whose switch reads 0 while it holds a
// ball.
#include "model.h"

namespace sim {

// The return value follows the C convention: 0 for success, -1 when the world's gpio_ok is false.
// Both outcomes are traced.
int Model::gpio_setup() {
    rec_.trace(TraceLine(now_us_, "gpio_setup").boolean("ok", w_.gpio_ok));
    return w_.gpio_ok ? 0 : -1;
}

int Model::digital_read(int pin) {
    int level = 1; // pulled up
    auto it = levels_.find(pin);
    if (it != levels_.end())
        level = it->second;
    if (pin == w_.intake.pin)
        for (const auto &b : balls_)
            if (b.in_intake)
                level = 0;
    rec_.trace(TraceLine(now_us_, "switch").integer("pin", pin).integer("level", level));
    return level;
}

// A ball in front of the intake is taken in while the robot drives.
void Model::take_in_balls(int64_t at_us) {
    // The intake holds one ball. Once full, the rest are passed over, so the first in list order
    // wins.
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
