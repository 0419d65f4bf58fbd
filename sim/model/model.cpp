// The model's clock and the scripted events; each device has a file of its
// own (motion, controller, rangers, switches, peer, and render for the camera).
#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sim {

namespace {
// Longest step advance_to hands to step(); events and answer bytes may cut one shorter.
constexpr int64_t kStepUs = 10000;
constexpr int64_t kPathEveryUs = 100000;
} // namespace

// Turns the local point by the heading, then shifts it: from (10, 20) at heading 90, the local
// point (5, 0) lands on (10, 25).
Vec2 to_world(const Pose &p, Vec2 local) {
    double c = std::cos(deg2rad(p.h)), s = std::sin(deg2rad(p.h));
    return {p.x + c * local.x - s * local.y, p.y + s * local.x + c * local.y};
}

static Event peer_hangup_event(double at) {
    Event e;
    e.at = at;
    e.what = "peer_hangup";
    return e;
}

static Event serial_back_event(double at) {
    Event e;
    e.at = at;
    e.what = "serial";
    e.line = "normal";
    return e;
}

// Only references to w and rec are kept, so both must outlive the model. hits() needs obs_ and
// pose_, so these are set before the start is checked.
Model::Model(const World &w, Recorder &rec)
    : w_(w), rec_(rec), rng_motion_(w.seed, kRngMotion), rng_rangers_(w.seed, kRngRangers),
      rng_controller_(w.seed, kRngController), rng_peer_(w.seed, kRngPeer),
      rng_echo_(w.seed, kRngEcho) {
    obs_ = obstacles_of(w);
    pose_ = {w.start.x, w.start.y, wrap_deg(w.heading)};
    if (hits(pose_))
        throw WorldError("robot.x", "the robot stands on an obstacle or a wall");
    volts_ = w.controller.battery;
    for (const auto &b : w.balls)
        balls_.push_back({b, false, false});
    if (w.intake.ball) {
        balls_.push_back({{to_world(pose_, w.intake.mount), 4}, true, false});
        balls_taken_ = 0;
    }
    // Same order as w.rangers: fire_events uses one index for both lists.
    for (const auto &g : w.rangers)
        rangers_.push_back({g.fault, 0});
    levels_ = w.switches;
    events_ = w.events;
    // A serial device gone for a while comes back by itself.
    for (const auto &e : w.events)
        if (e.what == "serial" && e.line == "gone" && e.duration > 0)
            events_.push_back(serial_back_event(e.at + e.duration));
    // Stable, so events at the same time keep their order, and a device gone at 2 s for 3 s comes
    // back after the world's own events at 5 s. The hang-up's upper_bound below needs this sorted
    // list.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Event &a, const Event &b) { return a.at < b.at; });
    if (w.peer.hangup_at)
        events_.insert(std::upper_bound(events_.begin(), events_.end(), *w.peer.hangup_at,
                                        [](double t, const Event &e) { return t < e.at; }),
                       peer_hangup_event(*w.peer.hangup_at));
    // Takes the motion stream's first draws, ahead of those begin_motion makes; moving it would
    // change seeded runs.
    draw_drive();
    record_pose();
    fire_events(); // those at time 0 hold from the start
}

void Model::record_pose(bool still) {
    path_.push_back({now_us_, pose_, still});
    last_path_us_ = now_us_;
}

// Each pass ends at the earliest of t_us, a full step, the next event and the first waiting byte.
// From 0 to 25000 with an event at 13000, the clock stops at 10000, 13000, 23000 and 25000. A time
// already past changes nothing.
void Model::advance_to(int64_t t_us) {
    while (now_us_ < t_us) {
        int64_t next = std::min(t_us, now_us_ + kStepUs);
        if (next_event_ < events_.size()) {
            int64_t at = (int64_t)std::llround(events_[next_event_].at * 1e6);
            if (at > now_us_ && at < next)
                next = at;
        }
        // A byte that has arrived but is still unread stays in front; without the test against
        // now_us_ it would make the step zero or negative.
        if (!rx_.empty() && rx_.front().first > now_us_ && rx_.front().first < next)
            next = rx_.front().first;
        // step() works out its end time from now_us_, so the clock moves only afterwards.
        step(next - now_us_);
        now_us_ = next;
        deliver_answers();
        fire_events();
        if (active_ && now_us_ - last_path_us_ >= kPathEveryUs)
            record_pose();
    }
    fire_events();
}

// Rounds as advance_to and fire_events do, so all three agree on the microsecond an event is due.
int64_t Model::next_event_us() const {
    if (next_event_ >= events_.size())
        return INT64_MAX;
    return (int64_t)std::llround(events_[next_event_].at * 1e6);
}

int64_t Model::still_until_us() const {
    int64_t until = next_event_us();
    // An unread byte that has already arrived makes the result now or earlier.
    if (!rx_.empty())
        until = std::min(until, rx_.front().first);
    for (const auto &r : rangers_)
        if (r.ready_us > now_us_)
            until = std::min(until, r.ready_us); // its registers answer then
    // The intake's switch changes when a ball rolls in, which only the
    // motion's steps tell.
    if (w_.intake.pin < 0 || !(active_ || coast_left_ > 0))
        return until;
    bool full = false, loose = false;
    for (const auto &b : balls_) {
        full = full || b.in_intake;
        loose = loose || (!b.in_intake && !b.gone);
    }
    // A loose ball could roll into an empty intake at any step, so nothing can be promised beyond
    // now.
    return loose && !full ? now_us_ : until;
}

void Model::fire_events() {
    while (next_event_ < events_.size() &&
           (int64_t)std::llround(events_[next_event_].at * 1e6) <= now_us_) {
        // The index moves on before the event acts, so each fires once; e points into events_,
        // which must not grow meanwhile.
        const Event &e = events_[next_event_++];
        std::string note;
        if (e.what == "ball_out") {
            note = "ball taken out of the intake";
            for (auto &b : balls_)
                if (b.in_intake) {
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
        } else if (e.what == "serial" && e.line == "gone") {
            serial_gone(e.handle_lost);
            note = "serial device gone (unplugged): reads and writes fail";
        } else if (e.what == "serial" && e.line == "drop") {
            drop_next_ += e.count;
            note = "the controller drops the next " + std::to_string(e.count) + " command(s)";
        } else if (e.what == "serial" && serial_gone_ && !e.silent) {
            // Reached only for lines other than gone and drop. A silent event while the device is
            // gone falls through and leaves it gone.
            serial_back();
            silent_ = false;
            note = handle_lost_ ? "serial device back; the program's handle stays hung up"
                                : "serial device back";
        } else if (e.what == "serial") {
            silent_ = e.silent;
            note = e.silent ? "serial line silent" : "serial line answers again";
        } else if (e.what == "peer_hangup") {
            // The pending flag is cleared by take_peer_hangup; the other stays set for
            // peer_hung_up_by_event.
            peer_hangup_pending_ = true;
            peer_hangup_event_ = true;
            note = "peer hangs up";
        } else if (e.what == "peer_reset") {
            peer_reset_pending_ = true;
            note = "peer resets the connection";
        } else if (e.what == "peer_stall") {
            // Replaces a stall not yet taken rather than adding to it: 1 s then 2 s leaves 2 s.
            peer_stall_us_ = (int64_t)std::llround(e.duration * 1e6);
            char b[64];
            snprintf(b, sizeof b, "peer stalls for %g s", e.duration);
            note = b;
        } else if (e.what == "switch") {
            levels_[e.pin] = e.level;
            note = "switch pin " + std::to_string(e.pin) + " level " + std::to_string(e.level);
        }
        rec_.say(now_us_, "sim", note);
        rec_.trace(TraceLine(now_us_, "event").text("what", e.what).text("note", note));
    }
}

// Reading clears the flag, so resets that come due between two calls are told as one.
bool Model::take_peer_reset() {
    bool p = peer_reset_pending_;
    peer_reset_pending_ = false;
    return p;
}

int64_t Model::take_peer_stall() {
    int64_t s = peer_stall_us_;
    peer_stall_us_ = 0;
    return s;
}

bool Model::take_peer_hangup() {
    bool p = peer_hangup_pending_;
    peer_hangup_pending_ = false;
    return p;
}

} // namespace sim
