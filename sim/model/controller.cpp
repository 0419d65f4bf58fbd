// The motor controller's firmware on the serial line: the 7-byte frames it
// takes, the motions they start, and the answers to queries.
#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sim {

int Model::serial_open(const std::string &device, int baud) {
    bool ok = device == w_.controller.device && baud == w_.controller.baud && !serial_gone_;
    rec_.trace(TraceLine(now_us_, "serial_open")
                   .text("device", device)
                   .integer("baud", baud)
                   .boolean("ok", ok));
    if (!ok) {
        rec_.say(now_us_, "sim",
                 serial_gone_ ? "the serial device " + device + " is gone"
                              : "no controller at " + device + " at " + std::to_string(baud));
        return -1;
    }
    if (handle_lost_) {
        // The device came back under a new handle; the old one stays dead.
        handle_++;
        handle_lost_ = false;
    }
    serial_open_ = true;
    if (w_.controller.restart_on_open_s > 0) {
        restart_until_us_ = now_us_ + (int64_t)std::llround(w_.controller.restart_on_open_s * 1e6);
        rec_.trace(TraceLine(now_us_, "controller_restart")
                       .num("until", (double)restart_until_us_ / 1e6, 3));
    }
    return handle_;
}

void Model::serial_put(int handle, uint8_t b) {
    if (!serial_open_)
        return;
    if (handle != serial_live() || now_us_ < restart_until_us_) {
        serial_lost(b);
        return;
    }
    Frame f;
    bool whole = reader_.feed(b, f);
    int dropped = reader_.take_dropped();
    if (dropped > 0) {
        rec_.say(now_us_, "sim", "controller dropped " + std::to_string(dropped) + " byte(s)");
        rec_.trace(TraceLine(now_us_, "dropped").integer("bytes", dropped));
    }
    if (whole)
        on_frame(f);
}

void Model::on_frame(const Frame &f) {
    std::string name = frame_command_name(f.command);
    const Controller &k = w_.controller;
    bool forced = f.command < 10 && drop_next_ > 0;
    if (forced)
        drop_next_--;
    if (forced || rng_controller_.chance(k.drop)) {
        // The firmware missed it: nothing happens, nothing is answered.
        rec_.say(now_us_, "ctl<",
                 name + " " + std::to_string(f.value1) + " " + std::to_string(f.value2) +
                     " (dropped by the controller)");
        rec_.trace(TraceLine(now_us_, "frame")
                       .text("cmd", name)
                       .integer("code", f.command)
                       .integer("v1", f.value1)
                       .integer("v2", f.value2)
                       .text("fault", "dropped"));
        return;
    }
    commands_.push_back({now_us_, f});
    if (rec_.talking()) // the line is built only when it is printed
        rec_.say(now_us_, "ctl<",
                 name + " " + std::to_string(f.value1) + " " + std::to_string(f.value2));
    rec_.trace(TraceLine(now_us_, "frame")
                   .text("cmd", name)
                   .integer("code", f.command)
                   .integer("v1", f.value1)
                   .integer("v2", f.value2));
    Frame content;
    if (answer_content(f.command, content)) {
        answer(content, f);
        return;
    }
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
        end_motion("replaced");
        code_ = f.command;
        v1_ = f.value1;
        v2_ = f.value2;
        rate_ = std::abs(f.value1) * (f.command == 2 ? k.cm_per_s : k.deg_per_s);
        total_ = std::abs(f.value2);
        sign_ = f.value2 < 0 ? -1 : 1;
        done_ = 0;
        blocked_ = sliding_ = false;
        active_ = rate_ > 0 && total_ > 0;
        begin_motion();
        record_pose();
        return;
    }
    default:
        return; // unknown codes are ignored
    }
}

// What the firmware answers to query `code` now (10 status, 11 distance, 12
// battery); false for a code that is no query.
bool Model::answer_content(int code, Frame &out) const {
    const Controller &k = w_.controller;
    switch (code) {
    case 10:
        out = {active_ ? code_ : 1, v1_, (int)std::lround(done_)};
        return true;
    case 11:
        out = {(int)std::lround(odo_l_), (int)std::lround(odo_r_), 0};
        return true;
    case 12:
        // Under load the battery reads lower (its inner resistance).
        out = {(int)std::lround((volts_ - (active_ ? k.load_sag : 0)) * 100), 0, 0};
        return true;
    default:
        return false;
    }
}

// The answer `f` to `query` as it goes onto the line: its faults drawn from
// `rng` (the controller's stream, or a copy of it for a forecast).
Model::AnswerDraw Model::draw_answer(const Frame &f, const Frame &query, Rng &rng) const {
    AnswerDraw d;
    d.at = now_us_ + (int64_t)std::llround(w_.controller.answer_ms * 1000);
    d.cut = f;
    const Controller &k = w_.controller;
    if (rng.chance(k.wrong_code)) {
        d.cut.command = query.command; // the query's own code comes back
        d.fault = "wrong_code";
    }
    for (int *v : {&d.cut.command, &d.cut.value1, &d.cut.value2})
        *v = (int16_t)(uint16_t)(unsigned)*v;
    auto full = frame_encode(d.cut);
    d.bytes.assign(full.begin(), full.end());
    if (rng.chance(k.late)) {
        d.at += (int64_t)std::llround(k.late_ms * 1000);
        d.fault += d.fault.empty() ? "late" : ",late";
    }
    if (rng.chance(k.short_frame)) {
        d.bytes.resize(1 + rng.next() % 6);
        d.fault += d.fault.empty() ? "short" : ",short";
    }
    if (rng.chance(k.garble)) {
        d.bytes[rng.next() % d.bytes.size()] ^= (uint8_t)(1u << (rng.next() % 8));
        d.fault += d.fault.empty() ? "garbled" : ",garbled";
    }
    // One line: a late answer holds back those behind it.
    if (!rx_.empty() && rx_.back().first > d.at)
        d.at = rx_.back().first;
    return d;
}

bool Model::forecast_answer(int code, std::vector<uint8_t> &bytes, int64_t &at) const {
    Frame content;
    if (!serial_open_ || serial_live() < 0 || now_us_ < restart_until_us_ ||
        !answer_content(code, content))
        return false;
    // As on_frame and answer draw for it: a query is never one of the
    // commands an event drops.
    Rng rng = rng_controller_;
    bytes.clear();
    at = now_us_;
    if (rng.chance(w_.controller.drop) || silent_ ||
        (queries_ + 1) % w_.controller.answer_every != 0)
        return true; // nothing comes back
    AnswerDraw d = draw_answer(content, {code, 0, 0}, rng);
    bytes = std::move(d.bytes);
    at = d.at;
    return true;
}

void Model::answer(const Frame &f, const Frame &query) {
    if (silent_)
        return;
    // A firmware busy elsewhere: only every answer_every-th query is answered.
    if (++queries_ % w_.controller.answer_every != 0)
        return;
    AnswerDraw d = draw_answer(f, query, rng_controller_);
    const Frame &cut = d.cut;
    const std::string &fault = d.fault;
    const std::vector<uint8_t> &bytes = d.bytes;
    int64_t at = d.at;
    for (uint8_t b : bytes)
        rx_.push_back({at, b});
    TraceLine line = TraceLine(at, "answer")
                         .text("to", frame_command_name(query.command))
                         .integer("code", cut.command)
                         .integer("v1", cut.value1)
                         .integer("v2", cut.value2);
    // What robot-sim prints of it, built only when it prints.
    std::string text;
    if (rec_.talking())
        text = "answer " + std::to_string(cut.command) + " " + std::to_string(cut.value1) + " " +
               std::to_string(cut.value2) + " (" + frame_command_name(query.command) + ")";
    if (!fault.empty()) {
        line.text("fault", fault).integer("bytes", (long long)bytes.size());
        if (rec_.talking())
            text += " [" + fault + "]";
    }
    answers_.push_back({at, text, line});
    deliver_answers();
}

void Model::deliver_answers() {
    while (!answers_.empty() && answers_.front().at <= now_us_) {
        Pending &p = answers_.front();
        if (p.lost) {
            if (rec_.talking())
                p.text += " (lost: the serial device is gone)";
            p.trace.text("lost", "gone");
        }
        rec_.say(p.at, "ctl>", p.text);
        rec_.trace(p.trace);
        answers_.pop_front();
    }
}

// The USB serial adapter is unplugged: what is on its way in either
// direction is lost, and every read and write on the handle fails. The
// controller runs on from its own battery.
void Model::serial_gone(bool lose_handle) {
    serial_gone_ = true;
    lose_handle_ = lose_handle;
    rx_.clear();
    for (auto &p : answers_)
        p.lost = true;
    lost_reader_ = FrameReader();
}

// Plugged in again. The kernel hangs up a handle whose device went away:
// with `lose_handle` it stays dead and only a new serialOpen gets the line.
void Model::serial_back() {
    serial_gone_ = false;
    handle_lost_ = lose_handle_ && serial_open_;
}

// A byte written into a dead handle, or while the controller's boot loader
// holds the line: it never reaches the firmware; the frames it makes up are
// told as lost.
void Model::serial_lost(uint8_t b) {
    Frame f;
    if (!lost_reader_.feed(b, f))
        return;
    lost_reader_.take_dropped();
    bool restarting = now_us_ < restart_until_us_ && !serial_gone_ && !handle_lost_;
    std::string why = restarting ? "restarting" : serial_gone_ ? "gone" : "hung_up";
    rec_.say(now_us_, "ctl<",
             frame_command_name(f.command) + " " + std::to_string(f.value1) + " " +
                 std::to_string(f.value2) +
                 (restarting     ? " (lost: the controller is restarting)"
                  : serial_gone_ ? " (lost: the serial device is gone)"
                                 : " (lost: the handle was hung up)"));
    rec_.trace(TraceLine(now_us_, "frame")
                   .text("cmd", frame_command_name(f.command))
                   .integer("code", f.command)
                   .integer("v1", f.value1)
                   .integer("v2", f.value2)
                   .text("fault", why));
}

std::vector<uint8_t> Model::serial_take(size_t max) {
    std::vector<uint8_t> out;
    if (!rx_.empty() && rx_.front().first <= now_us_)
        out.reserve(std::min(max, rx_.size())); // one allocation for a frame's bytes
    while (!rx_.empty() && rx_.front().first <= now_us_ && out.size() < max) {
        out.push_back(rx_.front().second);
        rx_.pop_front();
    }
    return out;
}

} // namespace sim
