#include "runner.h"
#include "expect.h"
#include "render.h"
#include "session.h"

#include "sim_image.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

bool one_way(int op) {
    return op == SIM_SERIAL_PUT || op == SIM_SERIAL_CLOSE || op == SIM_PIN_MODE || op == SIM_PULL ||
           op == SIM_I2C_READ_SEEN || op == SIM_I2C_WRITE_SEEN || op == SIM_DIGITAL_READ_SEEN ||
           op == SIM_RECV_SEEN || op == SIM_SLEEP_SEEN;
}

// A call the program answered itself that robot-sim takes as the request
// it stands for (also for the watchdog of requests without time passing).
bool answered_locally(int op) {
    return op == SIM_I2C_READ_SEEN || op == SIM_I2C_WRITE_SEEN || op == SIM_DIGITAL_READ_SEEN ||
           op == SIM_SLEEP_SEEN;
}

// Told after the output the program printed before it (the byte counts it
// carries), as its request's would have been.
bool told_after_output(int op) {
    return op == SIM_DIGITAL_READ_SEEN || op == SIM_SLEEP_SEEN;
}

volatile sig_atomic_t g_signal = 0;
volatile pid_t g_program = 0;

void on_interrupt(int sig) {
    g_signal = sig;
    pid_t p = g_program;
    if (p > 0)
        kill(p, SIGKILL);
}

void catch_interrupts() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_interrupt; // no SA_RESTART: a wait returns and looks
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal robot-sim was started with ignored (nohup) stays so.
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
            sigaction(sig, &sa, nullptr);
    }
}

} // namespace

int interrupted() {
    return g_signal;
}

void run_abandon() {
    if (g_program > 0)
        kill(g_program, SIGKILL);
    end_descendants(-1);
}

void program_started(pid_t pid) {
    g_program = pid;
    if (g_signal && pid > 0)
        kill(pid, SIGKILL);
}

void Session::pace() {
    if (!opt_.realtime)
        return;
    auto due = wall_start_ + std::chrono::microseconds(model_.now());
    std::this_thread::sleep_until(due);
}

// The rangers' state goes into the region only where it changed: a line
// the program has read is then left where it is.
void Session::publish_devices() {
    sim_devices d;
    devices_now(d);
    if (memcmp(&d, &sh_->reply.devices, sizeof d) != 0)
        memcpy(&sh_->reply.devices, &d, sizeof d);
}

void Session::devices_now(sim_devices &d) const {
    memset(&d, 0, sizeof d);
    const auto &rangers = w_.rangers;
    d.rangers = rangers.size() <= SIM_RANGERS_MAX ? (int32_t)rangers.size() : -1;
    for (size_t i = 0; i < rangers.size() && i < SIM_RANGERS_MAX; i++) {
        sim_ranger_state &g = d.ranger[i];
        g.handle = model_.ranger_handle(i);
        model_.ranger_registers(i, g.registers);
    }
    d.levels = model_.pin_levels();
}

// Until when a reply's state stands while the program writes nothing: the
// model's next change of what the program sees, short of the run's end.
// Not while the peer is connected (its bytes come at their times) nor
// when robot-sim paces the run on the wall clock.
int64_t Session::still_until() const {
    if (opt_.realtime || terminating_ || peer_fd_ >= 0 || peer_drain_fd_ >= 0)
        return 0;
    return std::min(until_us_, model_.still_until_us());
}

// The answers to the controller's queries, told ahead while the program
// may let its sleeps pass itself.
void Session::publish_forecasts() {
    static const std::array<uint8_t, 7> queries[SIM_FORECASTS] = {
        frame_encode({10, 0, 0}), frame_encode({11, 0, 0}), frame_encode({12, 0, 0})};
    for (int i = 0; i < SIM_FORECASTS; i++) {
        sim_forecast f;
        memset(&f, 0, sizeof f);
        std::vector<uint8_t> bytes;
        if (sh_->reply.still_until_us > model_.now() &&
            model_.forecast_answer(10 + i, bytes, f.at_us) && bytes.size() <= sizeof f.answer) {
            f.valid = 1;
            f.answer_len = (uint8_t)bytes.size();
            std::copy(bytes.begin(), bytes.end(), f.answer);
            memcpy(f.query, queries[i].data(), sizeof f.query);
        }
        if (memcmp(&f, &sh_->reply.forecast[i], sizeof f) != 0)
            memcpy(&sh_->reply.forecast[i], &f, sizeof f);
    }
}

// A sleep the program let pass itself: the state it went on from must be
// what a reply would have given it now, and what reached its line the
// answer told ahead (`forecast`: 1 + its index, 0 none).
void Session::check_still(int forecast) {
    sim_devices d;
    devices_now(d);
    auto bytes = model_.serial_take(SIM_RX_MAX);
    const sim_forecast *f =
        forecast > 0 && forecast <= SIM_FORECASTS ? &sh_->reply.forecast[forecast - 1] : nullptr;
    bool line_ok =
        f ? bytes.size() == f->answer_len && std::equal(bytes.begin(), bytes.end(), f->answer)
          : bytes.empty();
    if (memcmp(&d, &sh_->reply.devices, sizeof d) == 0 && line_ok &&
        model_.serial_live() == sh_->reply.serial_live)
        return;
    rec_.say(model_.now(), "sim", "the program slept past a change of its devices");
    rec_.trace(TraceLine(model_.now(), "sleep_mismatch"));
}

void Session::reply(int result, const char *text) {
    sim_reply &r = sh_->reply;
    publish_devices();
    if (text) {
        snprintf(r.text, sizeof r.text, "%s", text);
        r.text_len = (int32_t)strlen(r.text);
    } else {
        r.text_len = 0;
    }
    auto bytes = model_.serial_take(SIM_RX_MAX);
    if (!bytes.empty())
        memcpy(r.rx, bytes.data(), bytes.size());
    r.rx_len = (int)bytes.size();
    r.result = result;
    r.now_us = model_.now();
    r.epoch = w_.epoch + w_.seed;
    r.serial_live = model_.serial_live();
    r.still_until_us = still_until();
    publish_forecasts();
    pace();
    __atomic_store_n(&r.answered, seq_ + 1, __ATOMIC_RELEASE);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (__atomic_load_n(&sh_->program_asleep, __ATOMIC_SEQ_CST))
        sim_futex_wake(&r.answered);
}

// Simulated time runs to t_us, with the peer's messages sent on the way and
// a scripted hang-up acted on at its time.
void Session::advance(int64_t t_us) {
    for (;;) {
        if (model_.take_peer_hangup())
            peer_close("hangs up");
        if (model_.take_peer_reset())
            peer_reset();
        if (int64_t stall = model_.take_peer_stall(); stall > 0 && next_send_us_ >= 0)
            next_send_us_ = std::max(next_send_us_, model_.now() + stall);
        peer_send_due();
        if (model_.now() >= t_us)
            return;
        int64_t next = std::min(t_us, model_.next_event_us());
        if (peer_fd_ >= 0 && next_send_us_ >= 0 && next_send_us_ < next)
            next = next_send_us_;
        model_.advance_to(std::max(next, model_.now() + 1));
    }
}

void Session::signal_end() {
    model_.advance_to(until_us_);
    rec_.say(model_.now(), "sim", w_.end_signal + " to the program (end of the run)");
    rec_.trace(TraceLine(model_.now(), "signal").text("sig", w_.end_signal));
    result_.signal_sent = true;
    result_.signal_us = model_.now();
    terminating_ = true;
    term_wall_ = std::chrono::steady_clock::now();
    kill(pid_, signal_number(w_.end_signal));
}

// The program's sleep of `us`: false where it reaches the end of the run,
// which the end's signal then interrupts.
bool Session::sleep_through(int64_t us) {
    int64_t target = model_.now() + (us > 0 ? us : 0);
    if (!terminating_ && target >= until_us_) {
        advance(until_us_);
        signal_end();
        return false;
    }
    advance(target);
    return true;
}

// One request of the program. Returns false when the reply is withheld
// because the run has ended.
bool Session::handle(const sim_request &q) {
    switch (q.op) {
    case SIM_HELLO:
        reply(0);
        return true;
    case SIM_SERIAL_OPEN:
        reply(model_.serial_open(std::string(q.text, strnlen(q.text, sizeof q.text)), q.a));
        return true;
    case SIM_SERIAL_CLOSE:
        return true;
    case SIM_SERIAL_PUT:
        model_.serial_put(q.a, (uint8_t)q.b);
        return true;
    case SIM_GPIO_SETUP:
        reply(model_.gpio_setup());
        return true;
    case SIM_PIN_MODE:
    case SIM_PULL:
        return true;
    case SIM_DIGITAL_READ:
        reply(model_.digital_read(q.a));
        return true;
    case SIM_I2C_SETUP:
        reply(model_.i2c_setup(q.a));
        return true;
    case SIM_I2C_READ:
        reply(model_.i2c_read(q.a, q.b));
        return true;
    case SIM_I2C_WRITE:
        reply(model_.i2c_write(q.a, q.b, q.c));
        return true;
    case SIM_DIGITAL_READ_SEEN:
        if (model_.digital_read(q.a) != q.b) {
            rec_.say(model_.now(), "sim",
                     "the program answered digitalRead(" + std::to_string(q.a) + ") with " +
                         std::to_string(q.b) + " where the pin reads otherwise");
            rec_.trace(TraceLine(model_.now(), "gpio_mismatch")
                           .integer("pin", q.a)
                           .integer("answered", q.b));
        }
        return true;
    case SIM_I2C_READ_SEEN:
    case SIM_I2C_WRITE_SEEN: {
        int got =
            q.op == SIM_I2C_READ_SEEN ? model_.i2c_read(q.a, q.b) : model_.i2c_write(q.a, q.b, q.c);
        int told = q.op == SIM_I2C_READ_SEEN ? q.c : (int)q.us;
        if (got != told) {
            // The program's copy of the rangers was out of date: a fault of ours.
            rec_.say(model_.now(), "sim",
                     "the program answered an I2C call with " + std::to_string(told) +
                         " where the ranger gives " + std::to_string(got));
            rec_.trace(TraceLine(model_.now(), "i2c_mismatch")
                           .integer("handle", q.a)
                           .integer("register", q.b)
                           .integer("answered", told)
                           .integer("ranger", got));
        }
        return true;
    }
    case SIM_SLEEP:
        if (!sleep_through(q.us))
            return false;
        reply(0);
        return true;
    case SIM_SLEEP_SEEN:
        if (!sleep_through(q.us))
            return false;
        check_still(q.b);
        return true;
    case SIM_ACCEPT: {
        if (terminating_)
            return false;
        if (!w_.peer.present || peer_done_) {
            rec_.say(model_.now(), "sim",
                     peer_done_ ? "the program waits for a peer again; it has hung up for good"
                                : "the program waits for a peer; this world has none");
            advance(until_us_);
            signal_end();
            return false;
        }
        int64_t at = std::max(model_.now(), (int64_t)std::llround(w_.peer.connect_at * 1e6));
        at = std::max(at, back_at_us_);
        if (peer_fd_ >= 0) {
            // The program closed the connection and waits anew: the peer
            // notices and comes back a second later.
            close(peer_fd_);
            peer_fd_ = -1;
            rec_.say(model_.now(), "peer", "turned away; connects again in 1 s");
            rec_.trace(TraceLine(model_.now(), "peer").text("close", "turned away"));
            at = model_.now() + 1000000;
        }
        for (;;) {
            if (at >= until_us_) {
                advance(until_us_);
                signal_end();
                return false;
            }
            advance(at);
            if (refused_left_ > 0) {
                refused_left_--;
                rec_.say(model_.now(), "peer", "connection refused; tries again in 1 s");
                rec_.trace(TraceLine(model_.now(), "peer").text("connect", "refused"));
            } else if (peer_connect()) {
                break;
            }
            at += 1000000; // the peer tries again a second later
        }
        reply(0);
        return true;
    }
    case SIM_RECV: {
        if (terminating_)
            return false;
        // Messages already sent and not yet read are there at once.
        // So is the rest of a large message, read in pieces.
        while (unread_ == 0 && large_left_ == 0 && peer_fd_ >= 0) {
            if (model_.now() >= until_us_) {
                signal_end();
                return false;
            }
            int64_t next = next_send_us_ >= 0 ? std::min(next_send_us_, until_us_) : until_us_;
            next = std::min(next, model_.next_event_us());
            advance(std::max(next, model_.now() + 1));
        }
        unread_ = 0;
        reply(0);
        return true;
    }
    case SIM_RECV_SEEN:
        if (q.a > 0)
            large_left_ -= std::min(large_left_, (size_t)q.a);
        return true;
    case SIM_CAMERA: {
        if (!w_.camera.present || q.a != 0) {
            reply(-1);
            return true;
        }
        if (opt_.report || !opt_.mcap.empty())
            stages_.keep(frames_); // the last detection's stage images
        int count = camera_frames_per_open();
        std::string path;
        for (int k = 0; k < count; k++)
            if (!camera_frame(k, count, path)) {
                reply(-1);
                return true;
            }
        reply(0, path.c_str());
        return true;
    }
    default:
        rec_.say(model_.now(), "sim", "unknown request " + std::to_string(q.op));
        reply(-1);
        return true;
    }
}

// How many frames the program reads from one opening of the camera: the
// frames it drops first (its setting, which only the world gives it) and
// the one it keeps; while exposure settles, enough for robot-check to see
// it settle.
int Session::camera_frames_per_open() const {
    int drop = 0;
    auto it = w_.settings.find("ROBOT_CAMERA_DROP_FRAMES");
    if (it != w_.settings.end())
        drop = std::stoi(it->second);
    int count = 1 + drop;
    if (w_.camera.warmup_frames > 0)
        count = std::max(count, w_.camera.warmup_frames + 4);
    return count;
}

// Frame `k` of `count` after the camera opened, rendered and written; the
// program's capture reads `path`: the frame itself, or the pattern of the
// opening's sequence of frames.
bool Session::camera_frame(int k, int count, std::string &path) {
    cv::Mat view = render_view(w_, model_.balls(), model_.pose());
    double warmup = camera_warmup(w_.camera, k);
    camera_effects(view, w_.camera, camera_rng_, model_.turn_rate(), warmup);
    char name[64];
    snprintf(name, sizeof name, "/frames/frame_%04d.png", ++frames_);
    std::string file = out_ + name;
    std::string seq;
    if (count > 1) {
        char dir[64];
        snprintf(dir, sizeof dir, "/frames/open_%04d", frames_ - k);
        seq = out_ + dir;
    }
    if (std::max(file.size(), seq.size() + 9) >= SIM_TEXT_MAX) {
        rec_.say(model_.now(), "sim", "camera: the output folder's path is too long");
        return false;
    }
    bool ok = sim_image_write_png(file, view);
    if (ok && count > 1) {
        char link[16];
        snprintf(link, sizeof link, "/%02d.png", k);
        // An earlier run into the same folder may have left the link.
        unlink((seq + link).c_str());
        ok = (k > 0 || make_dirs(seq)) &&
             symlink(("../" + std::string(name + 8)).c_str(), (seq + link).c_str()) == 0;
    }
    if (!ok)
        rec_.write_failed(file, "the frame could not be written");
    TraceLine line =
        TraceLine(model_.now(), "camera").integer("frame", frames_).num("h", model_.pose().h, 1);
    if (!camera_ideal(w_.camera))
        line.text("effects", "real").num("turn", model_.turn_rate(), 1);
    if (count > 1)
        line.integer("after_open", k).num("warmup", warmup, 3);
    rec_.trace(line);
    path = count > 1 ? seq + "/%02d.png" : file;
    return ok;
}

// The other half of the watchdog: a program that keeps asking but never
// sleeps or waits would hold simulated time still for ever.
void Session::check_progress() {
    const int limit = 100000;
    if (model_.now() != still_at_us_) {
        still_at_us_ = model_.now();
        still_requests_ = 0;
        return;
    }
    if (++still_requests_ < limit || terminating_)
        return;
    rec_.say(model_.now(), "sim",
             "watchdog: the program made " + std::to_string(limit) +
                 " requests without letting simulated time pass; ending it");
    result_.watchdog = true;
    kill(pid_, SIGKILL);
    terminating_ = true;
    term_wall_ = std::chrono::steady_clock::now();
}

// The program's next entry in the log, when it has written one.
bool Session::take_entry(sim_request &q) {
    uint32_t seq = sh_->taken;
    const sim_entry &e = sh_->log[seq % SIM_LOG_SIZE];
    if (__atomic_load_n(&e.ready, __ATOMIC_ACQUIRE) != seq + 1)
        return false;
    memcpy(&q, &e.request, offsetof(sim_request, text));
    if (e.request.text[0])
        memcpy(q.text, e.request.text, sizeof q.text);
    else
        q.text[0] = '\0';
    seq_ = seq;
    __atomic_store_n(&sh_->taken, seq + 1, __ATOMIC_RELEASE);
    return true;
}

// Waits for the program's next entry: spins a short while, then sleeps on
// the doorbell (the watchdog's wait). False once the
// program has gone and left nothing more; entries that a program killed
// while writing them never marked ready are skipped then.
bool Session::next_entry(sim_request &q) {
    sim_spin_start(&spin_);
    for (;;) {
        if (take_entry(q)) {
            sim_spin_end(&spin_);
            return true;
        }
        if (gone_) {
            uint32_t claimed = __atomic_load_n(&sh_->claimed, __ATOMIC_ACQUIRE);
            while ((int32_t)(claimed - sh_->taken) > 0) {
                if (take_entry(q))
                    return true;
                sh_->taken++;
            }
            return false;
        }
        if (sim_spin_more(&spin_))
            continue;
        sleep_for_entry(); // woken with an entry or at the program's end; no more spinning
    }
}

bool Session::entry_waiting() const {
    const sim_entry &e = sh_->log[sh_->taken % SIM_LOG_SIZE];
    return __atomic_load_n(&e.ready, __ATOMIC_ACQUIRE) == sh_->taken + 1;
}

// Sleeps on the doorbell until the program writes an entry or ends. Every
// slice it reads the program's output, so that a program printing more than
// its pipes hold between two requests goes on, and keeps the watchdog.
void Session::sleep_for_entry() {
    const int grace_ms = 3000;
    const int64_t slice_ns = 20000000;
    auto since = std::chrono::steady_clock::now();
    bool flowing = false;
    while (!entry_waiting() && !gone_) {
        __atomic_store_n(&sh_->sim_asleep, 1, __ATOMIC_SEQ_CST);
        uint32_t bell = __atomic_load_n(&sh_->sim_bell, __ATOMIC_SEQ_CST);
        bool timed_out = false;
        if (!entry_waiting() && !child_ended()) {
            // While the program prints, robot-sim waits on its pipes, a
            // millisecond at a time, so that they never stay full.
            if (flowing || peer_waiting_fd() >= 0)
                timed_out = wait_output(1);
            else
                timed_out = sim_futex_wait(&sh_->sim_bell, bell, slice_ns) != 0;
        }
        __atomic_store_n(&sh_->sim_asleep, 0, __ATOMIC_RELAXED);
        gone_ = child_ended();
        if (!timed_out)
            continue;
        flowing = read_streams();
        peer_flush();
        auto now = std::chrono::steady_clock::now();
        if (!terminating_ && now - since > std::chrono::duration<double>(opt_.watchdog)) {
            rec_.say(model_.now(), "sim",
                     "watchdog: the program sent nothing for " +
                         std::to_string((int)opt_.watchdog) + " s of wall time; ending it");
            result_.watchdog = true;
            kill(pid_, SIGKILL);
            terminating_ = true;
            term_wall_ = now;
        }
        if (terminating_ && now - term_wall_ > std::chrono::milliseconds(grace_ms)) {
            rec_.say(model_.now(), "sim", "the program did not end; SIGKILL");
            kill(pid_, SIGKILL);
            term_wall_ = now + std::chrono::hours(1);
        }
    }
}

// Everything the program printed so far, without empty reads: poll tells
// which pipe holds bytes.
bool Session::read_streams() {
    pollfd p[2] = {{out_stream_.open ? out_stream_.fd : -1, POLLIN, 0},
                   {err_stream_.open ? err_stream_.fd : -1, POLLIN, 0}};
    if (poll(p, 2, 0) <= 0)
        return false;
    if (p[0].revents)
        read_output(out_stream_);
    if (p[1].revents)
        read_output(err_stream_);
    return true;
}

// Waits up to `ms` for the program's output, or for room on the peer's
// socket while its bytes wait; true (as a timed-out sleep).
bool Session::wait_output(int ms) {
    pollfd p[3] = {{out_stream_.open ? out_stream_.fd : -1, POLLIN, 0},
                   {err_stream_.open ? err_stream_.fd : -1, POLLIN, 0},
                   {peer_waiting_fd(), POLLOUT, 0}};
    poll(p, 3, ms);
    return true;
}

// A read of the program's output, told in the region around it (see
// sim_shared).
void Session::read_output(LineStream &s, bool to_end) {
    __atomic_add_fetch(&sh_->output_reads, 1, __ATOMIC_SEQ_CST);
    // A program that prints megabytes between two requests has them split
    // as they come (at the time of its last request, which they share).
    while (s.read_some(to_end))
        s.flush(model_.now(), rec_, w_, result_);
    __atomic_store_n(&sh_->out_read, out_stream_.read_total, __ATOMIC_RELAXED);
    __atomic_store_n(&sh_->err_read, err_stream_.read_total, __ATOMIC_RELAXED);
    __atomic_add_fetch(&sh_->output_reads, 1, __ATOMIC_SEQ_CST);
}

// The program's output up to where it stood at a call it answered itself:
// those bytes are in the pipes or read already; what came after waits.
void Session::output_to(const sim_request &q) {
    int64_t out = q.op == SIM_SLEEP_SEEN ? q.a : q.us;
    for (int round = 0; round < 2; round++) {
        if (out_stream_.read_total >= out && err_stream_.read_total >= q.c)
            break;
        read_streams();
    }
    out_stream_.flush_to(out, model_.now(), rec_, w_, result_);
    err_stream_.flush_to(q.c, model_.now(), rec_, w_, result_);
}

void Session::loop() {
    sim_request q;
    while (next_entry(q)) {
        if (!one_way(q.op)) {
            // The program waits for the answer: its output is complete.
            read_streams();
            out_stream_.flush(model_.now(), rec_, w_, result_);
            err_stream_.flush(model_.now(), rec_, w_, result_);
            rec_.release();
        } else if (q.op == SIM_I2C_WRITE_SEEN) {
            // Written with nothing printed since the last reply: told in
            // its place, as its request would have been.
            rec_.release();
        } else if (told_after_output(q.op)) {
            output_to(q);
            rec_.release();
        }
        // What a one-way message makes robot-sim say is told after the
        // output the program printed before it, read at its next wait.
        rec_.hold(one_way(q.op) && q.op != SIM_I2C_WRITE_SEEN && !told_after_output(q.op));
        handle(q);
        rec_.hold(false);
        if (!one_way(q.op) || answered_locally(q.op))
            check_progress();
    }
    // What the program left running holds the pipes open: it goes now.
    end_descendants(pid_);
    // Whatever the program printed before it ended.
    fcntl(out_stream_.fd, F_SETFL, 0);
    fcntl(err_stream_.fd, F_SETFL, 0);
    read_output(out_stream_, true);
    read_output(err_stream_, true);
    out_stream_.flush(model_.now(), rec_, w_, result_);
    err_stream_.flush(model_.now(), rec_, w_, result_);
    rec_.release();
}

int run(const Options &opt) {
    World w;
    try {
        w = world_load(opt.world, opt.realism);
        for (const auto &s : opt.settings)
            world_setting(w, s);
        if (opt.seed)
            w.seed = *opt.seed;
        Recorder probe(nullptr, nullptr, true);
        Model check(w, probe); // the robot's start is checked here
    } catch (const WorldError &e) {
        fprintf(stderr, "robot-sim: %s: %s\n", opt.world.c_str(), e.what());
        return 2;
    }
    std::string out = absolute(opt.out);
    if (!make_dirs(out) || !make_dirs(out + "/img") || !make_dirs(out + "/frames")) {
        fprintf(stderr, "robot-sim: cannot make the output folder %s: %s\n", out.c_str(),
                strerror(errno));
        return 2;
    }
    FILE *trace = fopen((out + "/trace.jsonl").c_str(), "we");
    if (!trace) {
        fprintf(stderr, "robot-sim: cannot write %s/trace.jsonl\n", out.c_str());
        return 2;
    }
    // A long run writes megabytes of trace: in large pieces.
    setvbuf(trace, nullptr, _IOFBF, 1 << 18);
    signal(SIGPIPE, SIG_IGN);
    // Past a file size limit a write fails (EFBIG) and is told, instead of
    // ending robot-sim before its verdict. The program gets the default back.
    signal(SIGXFSZ, SIG_IGN);
    if (!isolate_network())
        fprintf(stderr,
                "robot-sim: no network namespace of its own (%s); the peer uses the "
                "machine's loopback\n",
                strerror(errno));
    adopt_orphans();
    catch_interrupts();
    Recorder rec(stdout, trace, opt.quiet);
    rec.name_trace(out + "/trace.jsonl");
    rec.count_traced(expect_needs_trace(w) ? &w : nullptr);
    int status;
    {
        Session s(opt, w, out, rec);
        int started = s.start(opt.argv);
        if (started != 0) {
            fprintf(stderr, "robot-sim: cannot start %s: %s\n", opt.argv[0].c_str(),
                    strerror(errno));
            fclose(trace);
            return started == -2 ? 2 : 1;
        }
        s.loop();
        status = s.finish();
    }
    fclose(trace);
    if (int sig = interrupted()) {
        fprintf(stderr, "robot-sim: interrupted by %s; the program was ended\n",
                signal_name(sig).c_str());
        return 128 + sig;
    }
    return status;
}

} // namespace sim
