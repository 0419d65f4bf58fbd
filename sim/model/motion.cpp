// The wheels: straights and turns as the controller drives them, the
// odometry, collisions of the footprint with the field, the battery that
// drains, and the errors of a real drive (slip, scale, drift, the time to
// start and to stop).
#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace sim {

bool Model::hits(const Pose &p) const {
    const Footprint &f = w_.footprint;
    if (!f.rect)
        return overlaps(obs_, {p.x, p.y}, w_.radius);
    double back = -f.length / 2 - f.axle, front = f.length / 2 - f.axle, side = f.width / 2;
    Vec2 c[4] = {to_world(p, {front, side}), to_world(p, {back, side}), to_world(p, {back, -side}),
                 to_world(p, {front, -side})};
    return overlaps_quad(obs_, c);
}

void Model::bump(int64_t at_us) {
    // The wheels turn on, the robot stays against the obstacle.
    if (blocked_)
        return;
    blocked_ = true;
    collisions_++;
    bumps_.push_back({pose_.x, pose_.y});
    char at[96];
    snprintf(at, sizeof at, "collision at (%.0f, %.0f)", std::trunc(pose_.x) + 0.0,
             std::trunc(pose_.y) + 0.0);
    rec_.say(at_us, "sim", at);
    rec_.trace(TraceLine(at_us, "collision").num("x", pose_.x, 1).num("y", pose_.y, 1));
}

void Model::drive(double along, int64_t at_us) {
    Pose next = pose_;
    next.x += along * std::cos(deg2rad(pose_.h));
    next.y += along * std::sin(deg2rad(pose_.h));
    if (drift_ != 0)
        next.h = wrap_deg(pose_.h + std::fabs(along) / 100 * drift_);
    if (!hits(next)) {
        pose_ = next;
    } else {
        bump(at_us);
        if (w_.slide)
            slide(next, at_us);
    }
    take_in_balls(at_us);
}

// A round robot pushed against a face slides along it (round a corner),
// when the step's part along the face outweighs the friction of its part
// into it; pushed more squarely it stays. The step's end is pushed back out
// of the obstacle; the heading does not change.
void Model::slide(const Pose &next, int64_t at_us) {
    Vec2 n;
    double depth;
    if (!contact_normal(obs_, {next.x, next.y}, w_.radius, n, depth))
        return;
    double dx = next.x - pose_.x, dy = next.y - pose_.y;
    // Off a corner the step may point out of the contact and still end
    // overlapping: it pushes nothing then.
    double into = std::min(0.0, dx * n.x + dy * n.y);
    double tx = dx - into * n.x, ty = dy - into * n.y;
    if (std::hypot(tx, ty) <= w_.friction * -into)
        return;
    const double clear = 1e-6;
    Pose s{next.x + n.x * (depth + clear), next.y + n.y * (depth + clear), next.h};
    if (hits(s))
        return;
    pose_ = s;
    if (!sliding_) {
        sliding_ = true;
        rec_.trace(TraceLine(at_us, "slide").num("x", pose_.x, 1).num("y", pose_.y, 1));
    }
}

void Model::turn(double deg, int64_t at_us) {
    Pose next = pose_;
    next.h = wrap_deg(pose_.h + deg);
    // A round robot turns on the spot freely; a rectangle's corners sweep.
    if (w_.footprint.rect && hits(next)) {
        bump(at_us);
        return;
    }
    pose_ = next;
    for (auto &b : balls_)
        if (b.in_intake)
            b.ball.centre = to_world(pose_, w_.intake.mount);
}

// This robot's own errors, the same on every motion: its wheels' scale on
// straights and turns, and the curve its motor mismatch drives.
void Model::draw_drive() {
    const Motion &m = w_.motion;
    if (m.scale_sd <= 0 && m.turn_scale_sd <= 0 && m.curve <= 0)
        return;
    robot_scale_ = m.scale_sd * rng_motion_.gauss();
    robot_turn_scale_ = m.turn_scale_sd * rng_motion_.gauss();
    robot_curve_ = m.curve * rng_motion_.gauss();
    rec_.trace(TraceLine(now_us_, "drive")
                   .num("scale", robot_scale_, 4)
                   .num("turn_scale", robot_turn_scale_, 4)
                   .num("curve", robot_curve_, 3));
}

void Model::begin_motion() {
    const Motion &m = w_.motion;
    elapsed_ = 0;
    coast_left_ = 0;
    double scale = code_ == 2 ? m.scale + robot_scale_ : m.turn_scale + robot_turn_scale_;
    double slip = code_ == 2 ? m.slip : m.turn_slip;
    factor_ = 1 + scale + (slip > 0 ? slip * rng_motion_.gauss() : 0);
    factor_ = std::max(0.0, factor_);
    drift_ = code_ == 2 ? robot_curve_ + (m.drift > 0 ? m.drift * rng_motion_.gauss() : 0) : 0;
    if (factor_ != 1 || drift_ != 0)
        rec_.trace(TraceLine(now_us_, "motion")
                       .num("factor", factor_, 4)
                       .num("drift", drift_, 3)
                       .num("start_s", m.start_s)
                       .num("stop_s", m.stop_s));
}

void Model::step(int64_t dt_us) {
    double dt = dt_us / 1e6;
    const Controller &k = w_.controller;
    volts_ -= (active_ ? k.drain_moving : k.drain_idle) * dt / 60.0;
    if (volts_ < 0)
        volts_ = 0;
    if (!active_) {
        coast(dt, now_us_ + dt_us);
        return;
    }
    double rate = rate_;
    // Without a speed loop the wheels slow as the battery sags.
    if (w_.motion.battery_speed > 0 && k.battery > 0)
        rate *= 1 - w_.motion.battery_speed * (1 - std::min(1.0, volts_ / k.battery));
    if (w_.motion.start_s > 0) {
        // The wheels come up to speed: the rate at the middle of the step.
        rate *= std::min(1.0, (elapsed_ + dt / 2) / w_.motion.start_s);
        elapsed_ += dt;
    }
    speed_ = rate;
    double d = std::min(rate * dt, total_ - done_);
    done_ += d;
    if (code_ == 2) {
        odo_l_ += sign_ * d;
        odo_r_ += sign_ * d;
        drive(sign_ * d * factor_, now_us_ + dt_us);
    } else if (code_ == 3) {
        double turned = sign_ * d;
        odo_l_ -= deg2rad(turned) * w_.radius;
        odo_r_ += deg2rad(turned) * w_.radius;
        turn(turned * factor_, now_us_ + dt_us);
    }
    if (done_ >= total_ - 1e-9) {
        now_us_ += dt_us; // the motion ends at the end of this step
        end_motion("done");
        now_us_ -= dt_us;
    }
}

double Model::turn_rate() const {
    if (active_)
        return code_ == 3 ? rate_ * factor_ : 0;
    if (coast_left_ > 0 && coast_code_ == 3 && w_.motion.stop_s > 0)
        return coast_speed_ * coast_left_ / w_.motion.stop_s * factor_;
    return 0;
}

// After a motion ends the robot rolls on while it slows to rest.
void Model::coast(double dt, int64_t at_us) {
    if (coast_left_ <= 0)
        return;
    double stop = w_.motion.stop_s;
    double v0 = coast_speed_ * coast_left_ / stop;
    coast_left_ = std::max(0.0, coast_left_ - dt);
    double v1 = coast_speed_ * coast_left_ / stop;
    double d = (v0 + v1) / 2 * dt * factor_;
    if (coast_code_ == 2)
        drive(sign_ * d, at_us);
    else
        turn(sign_ * d, at_us);
    if (coast_left_ <= 0) {
        record_pose(true);
        rec_.trace(TraceLine(at_us, "at_rest")
                       .num("x", pose_.x, 1)
                       .num("y", pose_.y, 1)
                       .num("h", pose_.h, 1));
    }
}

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
    if (w_.motion.stop_s > 0 && std::string(why) != "replaced" && speed_ > 0) {
        coast_left_ = w_.motion.stop_s;
        coast_speed_ = speed_;
        coast_code_ = code_;
    }
}

} // namespace sim
