// The wheels: straights and turns as the controller drives them, the
// odometry, collisions with the field, and the battery that drains.
#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace sim {

// now_us_ is still the step's start here, so events within it are stamped now_us_ + dt_us.
void Model::step(int64_t dt_us) {
    double dt = dt_us / 1e6;
    const Controller &k = w_.controller;
    // The drain is in volts a minute: at 0.6, a step of 0.1 s takes 0.001 V.
    volts_ -= (active_ ? k.drain_moving : k.drain_idle) * dt / 60.0;
    if (volts_ < 0)
        volts_ = 0;
    if (!active_)
        return;
    // The last step is cut to what is left: at rate 30 over 0.1 s with 2 to go, d is 2, not 3.
    double d = std::min(rate_ * dt, total_ - done_);
    done_ += d;
    if (code_ == 2) {
        odo_l_ += sign_ * d;
        odo_r_ += sign_ * d;
        Pose next = pose_;
        next.x += sign_ * d * std::cos(deg2rad(pose_.h));
        next.y += sign_ * d * std::sin(deg2rad(pose_.h));
        // A step that would overlap is dropped whole, though the odometry has already counted it,
        // so odometry and pose part here.
        if (overlaps(obs_, {next.x, next.y}, w_.radius)) {
            // The wheels turn on, the robot stays against the obstacle.
            if (!blocked_) {
                blocked_ = true;
                collisions_++;
                bumps_.push_back({pose_.x, pose_.y});
                char at[96];
                // Adding 0.0 turns the -0 that truncating -0.4 gives into 0, which prints without
                // a sign.
                snprintf(at, sizeof at, "collision at (%.0f, %.0f)", std::trunc(pose_.x) + 0.0,
                         std::trunc(pose_.y) + 0.0);
                rec_.say(now_us_ + dt_us, "sim", at);
                rec_.trace(TraceLine(now_us_ + dt_us, "collision")
                               .num("x", pose_.x, 1)
                               .num("y", pose_.y, 1));
            }
        } else {
            pose_ = next;
        }
        take_in_balls(now_us_ + dt_us);
    } else if (code_ == 3) {
        double turn = sign_ * d;
        pose_.h = wrap_deg(pose_.h + turn);
        // Each wheel runs an arc of angle times radius: a turn of 90 degrees at radius 10 adds
        // 15.7 on the right and takes 15.7 off the left.
        odo_l_ -= deg2rad(turn) * w_.radius;
        odo_r_ += deg2rad(turn) * w_.radius;
        for (auto &b : balls_)
            if (b.in_intake)
                b.ball.centre = to_world(pose_, w_.intake.mount);
    }
    if (done_ >= total_ - 1e-9) {
        now_us_ += dt_us; // the motion ends at the end of this step
        end_motion("done");
        now_us_ -= dt_us;
    }
}

// Once the motion has ended a further call does nothing, so its end is traced once.
void Model::end_motion(const char *why) {
    if (!active_)
        return;
    active_ = false;
    record_pose(true);
    rec_.trace(TraceLine(now_us_, "motion_end")
                   .text("why", why)
                   .num("x", pose_.x, 1)
                   .num("y", pose_.y, 1)
                   .num("h", pose_.h, 1));
}

} // namespace sim
