/*
 * Simulates the robot and its surroundings on a virtual clock that moves only in advance_to; the
 * serial, switch and I2C calls act at the current now_us_. Bytes from serial_put are gathered into
 * frames, and on_frame either changes the motion or queues an answer, which serial_take hands out
 * once its time has come. While time passes, step drains the battery and moves the robot, and
 * fire_events applies the world's timed changes. Pose, balls and faults are shared by all of
 * these, so a reading depends on how far the clock was advanced before it.
 */
#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sim {

namespace {
// The longest step. Collisions and the intake are tested at the pose a step ends in, so a longer
// one could jump over a thin obstacle.
constexpr int64_t kStepUs = 10000;
constexpr int64_t kPathEveryUs = 100000;
// The offset keeps I2C handles, 100 to 227, apart from the serial handle 3.
constexpr int kI2cBase = 100; // handles are kI2cBase + address
constexpr int kSerialHandle = 3;

// Turns a mounting point by the heading and adds the position: at heading 90, local (10, 0) lies
// 10 further along world y.
Vec2 to_world(const Pose &p, Vec2 local) {
    double c = std::cos(deg2rad(p.h)), s = std::sin(deg2rad(p.h));
    return {p.x + c * local.x - s * local.y, p.y + s * local.x + c * local.y};
}
} // namespace

static Event peer_hangup_event(double at) {
    Event e;
    e.at = at;
    e.what = "peer_hangup";
    return e;
}

Model::Model(const World &w, Recorder &rec) : w_(w), rec_(rec) {
    obs_ = obstacles_of(w);
    pose_ = {w.start.x, w.start.y, wrap_deg(w.heading)};
    if (overlaps(obs_, w.start, w.radius))
        throw WorldError("robot.x", "the robot stands on an obstacle or a wall");
    volts_ = w.controller.battery;
    for (const auto &b : w.balls)
        balls_.push_back({b, false, false});
    // A ball held from the start sits at the intake mount and is not counted as taken during the
    // run.
    if (w.intake.ball) {
        balls_.push_back({{to_world(pose_, w.intake.mount), 4}, true, false});
        balls_taken_ = 0;
    }
    // Kept in the same order as w_.rangers: one index serves both lists.
    for (const auto &g : w.rangers)
        rangers_.push_back({g.fault, 0});
    levels_ = w.switches;
    events_ = w.events;
    // fire_events walks the list forward by index, so it must be in time order; the stable sort
    // keeps events of the same time in their given order.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Event &a, const Event &b) { return a.at < b.at; });
    // upper_bound puts the hangup behind other events of the same time.
    if (w.peer.hangup_at)
        events_.insert(std::upper_bound(events_.begin(), events_.end(), *w.peer.hangup_at,
                                        [](double t, const Event &e) { return t < e.at; }),
                       peer_hangup_event(*w.peer.hangup_at));
    record_pose();
    fire_events(); // those at time 0 hold from the start
}

void Model::record_pose(bool still) {
    path_.push_back({now_us_, pose_, still});
    last_path_us_ = now_us_;
}

void Model::advance_to(int64_t t_us) {
    while (now_us_ < t_us) {
        // A step ends at the target, after 10 ms, at the next event or at the next answer byte,
        // whichever is first, so events and answers take effect on time. With an event 3.4 ms
        // ahead the step is 3400 us.
        int64_t next = std::min(t_us, now_us_ + kStepUs);
        if (next_event_ < events_.size()) {
            int64_t at = (int64_t)std::llround(events_[next_event_].at * 1e6);
            if (at > now_us_ && at < next)
                next = at;
        }
        if (!rx_.empty() && rx_.front().first > now_us_ && rx_.front().first < next)
            next = rx_.front().first;
        // step must run before the clock is set: it reads now_us_ as the start of the interval and
        // stamps its records with now_us_ + dt_us.
        step(next - now_us_);
        now_us_ = next;
        deliver_answers();
        fire_events();
        if (active_ && now_us_ - last_path_us_ >= kPathEveryUs)
            record_pose();
    }
    fire_events();
}

// With no event left the result is the largest time there is, so a caller can take a minimum
// without a special case.
int64_t Model::next_event_us() const {
    if (next_event_ >= events_.size())
        return INT64_MAX;
    return (int64_t)std::llround(events_[next_event_].at * 1e6);
}

void Model::step(int64_t dt_us) {
    double dt = dt_us / 1e6;
    const Controller &k = w_.controller;
    // The drain rates are volts per minute: 0.6 over a 10 ms step takes off 0.0001 V.
    volts_ -= (active_ ? k.drain_moving : k.drain_idle) * dt / 60.0;
    if (volts_ < 0)
        volts_ = 0;
    if (!active_)
        return;
    // The last step is cut to what remains, so a motion does not overshoot its commanded distance
    // or angle.
    double d = std::min(rate_ * dt, total_ - done_);
    done_ += d;
    if (code_ == 2) {
        // The odometer counts wheel travel, so it also grows while an obstacle holds the robot.
        odo_l_ += sign_ * d;
        odo_r_ += sign_ * d;
        Pose next = pose_;
        next.x += sign_ * d * std::cos(deg2rad(pose_.h));
        next.y += sign_ * d * std::sin(deg2rad(pose_.h));
        if (overlaps(obs_, {next.x, next.y}, w_.radius)) {
            // The wheels turn on, the robot stays against the obstacle.
            if (!blocked_) {
                // One motion reports at most one collision; the flag is cleared when the next
                // drive or turn frame arrives.
                blocked_ = true;
                collisions_++;
                bumps_.push_back({pose_.x, pose_.y});
                rec_.say(now_us_ + dt_us, "sim",
                         "collision at (" + std::to_string((int)pose_.x) + ", " +
                             std::to_string((int)pose_.y) + ")");
                rec_.trace(TraceLine(now_us_ + dt_us, "collision")
                               .num("x", pose_.x, 1)
                               .num("y", pose_.y, 1));
            }
        } else {
            pose_ = next;
        }
        // A ball in front of the intake is taken in while the robot drives.
        bool full = false;
        // The intake holds one ball. full is worked out before the loop and set on a capture, so a
        // second ball within reach in the same step stays outside.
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
                rec_.say(now_us_ + dt_us, "sim", "ball taken into the intake");
                rec_.trace(TraceLine(now_us_ + dt_us, "intake").boolean("ball", true));
            }
        }
        for (auto &b : balls_)
            if (b.in_intake)
                b.ball.centre = in;
    } else if (code_ == 3) {
        // A disc turning on the spot covers the same ground, so no obstacle test is needed. The
        // wheels run opposite ways: 90 degrees at radius 10 gives about -15.7 left and +15.7
        // right.
        double turn = sign_ * d;
        pose_.h = wrap_deg(pose_.h + turn);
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

void Model::end_motion(const char *why) {
    // Without a running motion nothing is recorded, so on_frame can call this before any new
    // command.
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

void Model::fire_events() {
    while (next_event_ < events_.size() &&
           (int64_t)std::llround(events_[next_event_].at * 1e6) <= now_us_) {
        // The index moves on before the event is applied, so each event fires once.
        const Event &e = events_[next_event_++];
        std::string note;
        if (e.what == "ball_out") {
            note = "ball taken out of the intake";
            for (auto &b : balls_)
                if (b.in_intake) {
                    // The gone mark keeps a removed ball out of the intake test and the peer's
                    // view for the rest of the run.
                    b.in_intake = false;
                    b.gone = true;
                }
        } else if (e.what == "battery") {
            volts_ = e.volts;
            char b[64];
            snprintf(b, sizeof b, "battery at %.2f V", e.volts);
            note = b;
        } else if (e.what == "ranger") {
            for (size_t i = 0; i < w_.rangers.size(); i++)
                if (w_.rangers[i].address == e.address)
                    rangers_[i].fault = e.fault;
            note = "ranger " + std::to_string(e.address) + " fault " + e.fault;
        } else if (e.what == "serial") {
            // Affects queries that arrive from now on; answers already queued are still delivered.
            silent_ = e.silent;
            note = e.silent ? "serial line silent" : "serial line answers again";
        } else if (e.what == "peer_hangup") {
            peer_hangup_pending_ = true;
            peer_hangup_event_ = true;
            note = "peer hangs up";
        } else if (e.what == "switch") {
            levels_[e.pin] = e.level;
            note = "switch pin " + std::to_string(e.pin) + " level " + std::to_string(e.level);
        }
        rec_.say(now_us_, "sim", note);
        rec_.trace(TraceLine(now_us_, "event").text("what", e.what).text("note", note));
    }
}

// Reading clears the flag, so a hangup is handed over once.
bool Model::take_peer_hangup() {
    bool p = peer_hangup_pending_;
    peer_hangup_pending_ = false;
    return p;
}

int Model::serial_open(const std::string &device, int baud) {
    bool ok = device == w_.controller.device && baud == w_.controller.baud;
    rec_.trace(TraceLine(now_us_, "serial_open")
                   .text("device", device)
                   .integer("baud", baud)
                   .boolean("ok", ok));
    if (!ok) {
        rec_.say(now_us_, "sim", "no controller at " + device + " at " + std::to_string(baud));
        return -1;
    }
    serial_open_ = true;
    return kSerialHandle;
}

void Model::serial_put(uint8_t b) {
    if (!serial_open_)
        return;
    Frame f;
    bool whole = reader_.feed(b, f);
    // Asked after each byte, so lost bytes are logged when they are noticed and ahead of the frame
    // this byte may complete.
    int dropped = reader_.take_dropped();
    if (dropped > 0) {
        rec_.say(now_us_, "sim", "controller dropped " + std::to_string(dropped) + " byte(s)");
        rec_.trace(TraceLine(now_us_, "dropped").integer("bytes", dropped));
    }
    if (whole)
        on_frame(f);
}

void Model::on_frame(const Frame &f) {
    commands_.push_back({now_us_, f});
    std::string name = frame_command_name(f.command);
    rec_.say(now_us_, "ctl<",
             name + " " + std::to_string(f.value1) + " " + std::to_string(f.value2));
    rec_.trace(TraceLine(now_us_, "frame")
                   .text("cmd", name)
                   .integer("code", f.command)
                   .integer("v1", f.value1)
                   .integer("v2", f.value2));
    const Controller &k = w_.controller;
    switch (f.command) {
    case 1:
    case 4:
    case 5:
        // Stop, and the two modes no program uses: the wheels stop.
        end_motion(f.command == 1 ? "stop" : "mode");
        code_ = f.command;
        v1_ = v2_ = 0;
        return;
    case 2:
    case 3: {
        // The old motion is closed first, while the pose and clock still mark its end; the fields
        // below then describe the new one.
        end_motion("replaced");
        code_ = f.command;
        v1_ = f.value1;
        v2_ = f.value2;
        // Direction comes from value2 alone, as the sign of value1 is dropped: 20 and -50 run 50
        // backwards at speed 20.
        rate_ = std::abs(f.value1) * (f.command == 2 ? k.cm_per_s : k.deg_per_s);
        total_ = std::abs(f.value2);
        sign_ = f.value2 < 0 ? -1 : 1;
        done_ = 0;
        blocked_ = false;
        // A speed or distance of 0 starts nothing, and the next query reports code 1.
        active_ = rate_ > 0 && total_ > 0;
        record_pose();
        return;
    }
    case 10:
        // Progress outlives the motion: after a finished run of 30, 300 the answer is 1, 30, 300.
        // A stop frame clears v1_ but not done_.
        answer({active_ ? code_ : 1, v1_, (int)std::lround(done_)}, f);
        return;
    case 11:
        answer({(int)std::lround(odo_l_), (int)std::lround(odo_r_), 0}, f);
        return;
    case 12:
        // Sent in hundredths of a volt: 4.0 V goes out as 400.
        answer({(int)std::lround(volts_ * 100), 0, 0}, f);
        return;
    default:
        return; // unknown codes are ignored
    }
}

void Model::answer(const Frame &f, const Frame &query) {
    if (silent_)
        return;
    int64_t at = now_us_ + (int64_t)std::llround(w_.controller.answer_ms * 1000);
    Frame cut = f;
    // Values are cut to 16 signed bits before encoding, and the log shows the cut ones: 40000
    // becomes -25536.
    for (int *v : {&cut.command, &cut.value1, &cut.value2})
        *v = (int16_t)(uint16_t)(unsigned)*v;
    auto bytes = frame_encode(cut);
    for (uint8_t b : bytes)
        rx_.push_back({at, b});
    // The log entry waits in its own queue, so it appears when the answer is due, whether or not
    // the program ever reads the bytes.
    answers_.push_back({at,
                        "answer " + std::to_string(cut.command) + " " + std::to_string(cut.value1) +
                            " " + std::to_string(cut.value2) + " (" +
                            frame_command_name(query.command) + ")",
                        TraceLine(at, "answer")
                            .text("to", frame_command_name(query.command))
                            .integer("code", cut.command)
                            .integer("v1", cut.value1)
                            .integer("v2", cut.value2)});
    // With a delay of 0 the answer is due already and is logged here, not at the next advance.
    deliver_answers();
}

void Model::deliver_answers() {
    while (!answers_.empty() && answers_.front().at <= now_us_) {
        rec_.say(answers_.front().at, "ctl>", answers_.front().text);
        rec_.trace(answers_.front().trace);
        answers_.pop_front();
    }
}

std::vector<uint8_t> Model::serial_take(size_t max) {
    std::vector<uint8_t> out;
    // Bytes not yet due stay queued, as do those beyond max; an empty result means nothing has
    // arrived.
    while (!rx_.empty() && rx_.front().first <= now_us_ && out.size() < max) {
        out.push_back(rx_.front().second);
        rx_.pop_front();
    }
    return out;
}

int Model::gpio_setup() {
    rec_.trace(TraceLine(now_us_, "gpio_setup").boolean("ok", w_.gpio_ok));
    return w_.gpio_ok ? 0 : -1;
}

int Model::digital_read(int pin) {
    int level = 1; // pulled up
    auto it = levels_.find(pin);
    if (it != levels_.end())
        level = it->second;
    // A held ball pulls the intake pin to 0 whatever level the world or a switch event gave it.
    if (pin == w_.intake.pin)
        for (const auto &b : balls_)
            if (b.in_intake)
                level = 0;
    rec_.trace(TraceLine(now_us_, "switch").integer("pin", pin).integer("level", level));
    return level;
}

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
        // Registers 2 and 3 give the high and low byte of the last measurement, 0 before the
        // first: raw 300 reads as 1 and 44.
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
    // Writing 81 to register 0 measures; other writes are accepted without effect.
    if (reg != 0 || value != 81)
        return 0;
    const Ranger &g = w_.rangers[i];
    Vec2 at = to_world(pose_, g.mount);
    double best = -1;
    for (int r = 0; r < g.rays; r++) {
        // The rays spread evenly over the beam: 3 rays over 30 degrees look at -15, 0 and 15. A
        // single ray looks straight ahead, which also avoids dividing by 0.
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
    // The value stays as measured at this pose until the next 81, even if the robot moves before
    // it is read.
    rangers_[i].raw = raw;
    rec_.trace(TraceLine(now_us_, "ranger")
                   .integer("address", g.address)
                   .integer("raw", raw)
                   .num("cm", best, 1));
    return 0;
}

char Model::peer_view() const {
    const Peer &p = w_.peer;
    Vec2 eye{pose_.x, pose_.y};
    auto seen = [&](Vec2 c, double radius) {
        double d = distance(eye, c);
        if (d > p.range + radius)
            return false;
        double bearing = rad2deg(std::atan2(c.y - eye.y, c.x - eye.x));
        // The difference is wrapped so that headings either side of 180 compare rightly: bearing
        // -170 at heading 170 is 20 degrees off, not 340.
        if (std::fabs(wrap_deg(bearing - pose_.h)) > p.fov / 2)
            return false;
        // Look at the near side of the object.
        double k = d > radius + 0.5 ? (d - radius - 0.5) / d : 0;
        // The point lies 0.5 before the surface, since a cone is an obstacle itself and would hide
        // its own centre. At distance 100 and radius 10 it is 89.5 away. Closer than radius + 0.5
        // it falls on the eye and counts as visible.
        Vec2 near{eye.x + (c.x - eye.x) * k, eye.y + (c.y - eye.y) * k};
        return line_of_sight(obs_, eye, near);
    };
    bool ball = false, cone = false;
    for (const auto &b : balls_)
        ball = ball || (!b.in_intake && !b.gone && seen(b.ball.centre, b.ball.radius));
    for (const auto &c : w_.cones)
        cone = cone || seen(c.centre, c.radius);
    return ball && cone ? '4' : cone ? '3' : ball ? '1' : '2';
}

} // namespace sim
