/*
 * Runs a robot program as a child process against a simulated world, in lock step: the child sends
 * requests over a socket pair, and simulated time moves only while one of them is being handled. A
 * run loads the world, prepares the output folder and the network, then starts the child, serves
 * it until its socket closes, and judges the result, in that order. Each request becomes calls on
 * the model and, unless it is one-way or the run has ended, a reply carrying the time and pending
 * serial bytes. The recognition peer is a TCP client in the same thread, so its messages go out as
 * time is advanced. Program output, events and verdicts all pass through one recorder, which keeps
 * their order repeatable.
 */
#include "runner.h"
#include "expect.h"
#include "model.h"
#include "plot.h"
#include "record.h"
#include "render.h"

#include "sim_protocol.h"

#include <opencv2/imgcodecs.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

// Makes the path and its missing parents. For "/a/b" the loop makes "/a", then "/a/b"; the search
// starts one past the last slash, so a leading slash gives no empty prefix. An empty path fails at
// the final stat.
bool make_dirs(const std::string &path) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also what mkdir gives for a plain file of that name, so only this check tells that
    // the path is a directory.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Joins the path to the working directory as text, without resolving ".." or links. It has to be
// called before the child's chdir changes what a relative path means. If the working directory
// cannot be read, the path comes back as it was.
std::string absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf))
        return path;
    return std::string(buf) + "/" + path;
}

// Splits one output stream of the program into lines and keeps its raw
// bytes. Bytes are read whenever they come (so that the pipe never fills),
// but split and told only while the program is blocked in a request: then
// everything it printed before is in, and nothing more can come, so the
// order of the output is the same in every run. Simulated time does not
// move between two requests, so each line carries the time of the request.
struct LineStream {
    const char *tag = "out";
    int fd = -1;
    FILE *raw = nullptr;
    // Bytes read but not yet split, and the line begun but not yet ended; the latter can live
    // through several flushes.
    std::string unread, partial;
    // The time of the flush that brought the first character of `partial`.
    int64_t started_us = 0;
    bool open = true;

    // Drains the descriptor until it is empty or at its end. While the program lives the
    // descriptor must be non-blocking, or this loop would hang and no request would be served.
    void read_some() {
        char buf[4096];
        while (open) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                if (raw)
                    fwrite(buf, 1, (size_t)n, raw);
                unread.append(buf, (size_t)n);
            } else if (n == 0) {
                open = false;
            } else if (errno != EINTR) {
                return; // EAGAIN
            }
        }
    }
    // With "ab\ncd" unread at time 5, "ab" is told at 5 and "cd" stays in `partial`; if "e\n" is
    // there at time 9, "cde" is told, still with time 5.
    void flush(int64_t now, Recorder &rec, RunResult &r) {
        for (char c : unread) {
            if (partial.empty())
                started_us = now;
            if (c == '\n')
                emit(rec, r);
            else
                partial += c;
        }
        unread.clear();
        // A last line without a newline is told only once the stream has ended, since until then
        // more of it may come.
        if (!open && !partial.empty())
            emit(rec, r);
    }
    void emit(Recorder &rec, RunResult &r) {
        rec.say(started_us, tag, partial);
        rec.trace(TraceLine(started_us, tag).text("text", partial));
        // Only standard output goes into the result that the expectations are checked against;
        // standard error is just logged and traced.
        if (std::string(tag) == "out")
            r.lines.push_back(partial);
        partial.clear();
    }
};

// Opens without O_CREAT, so the file must exist, and writes all in one call: the kernel takes an
// id map in a single write, and a short write counts as failure.
bool write_file(const char *path, const std::string &text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    return ok;
}

// Gives the run a network of its own, so that the program's fixed signal
// port and the peer's connection meet no other run on the machine: a new
// network namespace (as root directly, otherwise inside a user namespace
// that maps only our own ids) with its loopback up. Returns false when the
// system allows neither; the run then shares the machine's loopback.
bool isolate_network() {
    // The ids are read before unshare, because in a new user namespace they show as the overflow
    // id until the maps are written.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWNET) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return false;
        // Without privileges the kernel refuses a gid_map until setgroups is denied, so this comes
        // before the maps.
        write_file("/proc/self/setgroups", "deny");
        // For uid 1000 the line is "1000 1000 1": the id inside, the id outside, and a range of
        // one.
        if (!write_file("/proc/self/uid_map",
                        std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map",
                        std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    // The socket carries no data; it is only a handle for the interface ioctls. Loopback starts
    // out down in a new network namespace.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    // The present flags are read first so that setting the new ones keeps the others.
    bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return up;
}

// Tells the requests that get no reply. It must agree with the cases in `handle`: a request listed
// here must not be answered there, and `loop` takes any other as a sign that the program is
// blocked.
bool one_way(int op) {
    return op == SIM_SERIAL_PUT || op == SIM_SERIAL_CLOSE || op == SIM_PIN_MODE || op == SIM_PULL;
}

// Serves a single run: `start`, then `loop`, then `finish`, once each, with the last two only if
// `start` returned 0. It keeps references to the options, the world and the recorder, which must
// outlive it.
class Session {
  public:
    Session(const Options &opt, const World &w, const std::string &out, Recorder &rec)
        : opt_(opt), w_(w), out_(out), rec_(rec), model_(w, rec) {
        out_stream_.tag = "out";
        err_stream_.tag = "err";
        // Seconds become whole microseconds, so 2.5 gives 2500000; a time in the options goes
        // before the world's.
        until_us_ = (int64_t)std::llround((opt.until ? *opt.until : w.until) * 1e6);
    }

    int start(const std::vector<std::string> &argv);
    void loop();
    int finish();

  private:
    void advance(int64_t t_us);
    bool handle(const sim_request &q);
    void reply(int result, const char *text = nullptr);
    void signal_end();
    void peer_send_due();
    bool peer_connect();
    void peer_close(const char *why);
    void pace();
    void check_progress();

    const Options &opt_;
    const World &w_;
    std::string out_;
    Recorder &rec_;
    Model model_;
    RunResult result_;
    pid_t pid_ = -1;
    int sock_ = -1;
    LineStream out_stream_, err_stream_;
    int64_t until_us_;
    // Set once robot-sim has sent SIGTERM or SIGKILL. From then on waits for the peer are not
    // answered, sleeps may run past the end, and the wall-clock grace period counts.
    bool terminating_ = false;
    std::chrono::steady_clock::time_point wall_start_ = std::chrono::steady_clock::now();
    // The wall time from which the grace period after a signal is counted.
    std::chrono::steady_clock::time_point term_wall_;
    int frames_ = 0;
    int64_t still_at_us_ = -1; // requests in a row at this simulated time
    int still_requests_ = 0;
    // The recognition peer.
    int peer_fd_ = -1;
    // The peer has hung up for good, as opposed to being turned away by the program, after which
    // it connects again.
    bool peer_done_ = false;
    // The simulated time of the peer's next message; negative when none is planned.
    int64_t next_send_us_ = -1;
    size_t script_next_ = 0;
    size_t unread_ = 0; // bytes sent since the program's last receive
};

// Returns 0 when the program runs, -1 when a step of robot-sim's own failed, and -2 when the exec
// failed, with errno then set to the child's error. `argv` must hold at least the program's name.
int Session::start(const std::vector<std::string> &argv) {
    int sv[2];
    // SOCK_SEQPACKET keeps message boundaries, so one recv gives one request, and it still reports
    // when the other end is closed.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    int outp[2], errp[2];
    if (pipe2(outp, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0)
        return -1;
    // Tells the exec's failure: the child writes errno here, a successful
    // exec closes it unwritten.
    int execp[2];
    if (pipe2(execp, O_CLOEXEC) != 0)
        return -1;
    // The child changes to the output folder before the exec, so a relative path with a slash must
    // be fixed here. A bare name is left for execvp to look up in PATH.
    std::string program = argv[0];
    if (program.find('/') != std::string::npos)
        program = absolute(program);
    pid_ = fork();
    if (pid_ < 0)
        return -1;
    if (pid_ == 0) {
        // Everything else was opened close-on-exec, so this copy is the only socket end the
        // program inherits; its number is passed in the environment. dup2 likewise clears the flag
        // on descriptors 1 and 2.
        int child = dup(sv[1]); // without close-on-exec
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        // The program's standard input is at its end from the first read.
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        if (chdir(out_.c_str()) != 0)
            _exit(126);
        setenv(SIM_ENV_FD, std::to_string(child).c_str(), 1);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args[0] = const_cast<char *>(program.c_str());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Errno is saved before the next call can change it. The child leaves by _exit so that it
        // does not flush stdio buffers copied from the parent.
        int err = errno;
        ssize_t told = write(execp[1], &err, sizeof err);
        _exit(told == (ssize_t)sizeof err ? 127 : 126);
    }
    // The parent's own write end has to go first: while it is open, the read below would never see
    // the end of file that marks a successful exec.
    close(execp[1]);
    int err = 0;
    ssize_t got;
    do {
        got = read(execp[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(execp[0]);
    if (got == (ssize_t)sizeof err) {
        // The child is reaped here because `finish` is not called after a failed start; errno is
        // set afterwards, as waitpid may change it.
        waitpid(pid_, nullptr, 0);
        errno = err;
        return -2;
    }
    // With the child's ends closed here, the program's exit shows up as end of file on the socket
    // and on both pipes.
    close(sv[1]);
    close(outp[1]);
    close(errp[1]);
    sock_ = sv[0];
    out_stream_.fd = outp[0];
    err_stream_.fd = errp[0];
    fcntl(outp[0], F_SETFL, O_NONBLOCK);
    fcntl(errp[0], F_SETFL, O_NONBLOCK);
    // If a raw file cannot be opened its pointer stays null and the stream is still split and
    // told.
    out_stream_.raw = fopen((out_ + "/stdout.raw").c_str(), "wb");
    err_stream_.raw = fopen((out_ + "/stderr.raw").c_str(), "wb");
    rec_.trace(TraceLine(0, "start").text("world", w_.name).integer("seed", w_.seed));
    return 0;
}

// In real-time mode holds a reply until the wall clock has caught up: an answer at simulated time
// 2 s leaves no sooner than 2 s after `wall_start_`. A run that is already late does not wait.
void Session::pace() {
    if (!opt_.realtime)
        return;
    auto due = wall_start_ + std::chrono::microseconds(model_.now());
    std::this_thread::sleep_until(due);
}

// Sends one answer. Serial bytes for the program travel on whichever reply comes next, as no
// request asks for them.
void Session::reply(int result, const char *text) {
    sim_reply r;
    memset(&r, 0, sizeof r);
    r.result = result;
    r.now_us = model_.now();
    // The seed shifts the epoch, so seed 7 reports the world's epoch plus 7, the same in every
    // reply of the run.
    r.epoch = w_.epoch + w_.seed;
    auto bytes = model_.serial_take(SIM_RX_MAX);
    r.rx_len = (int)bytes.size();
    if (!bytes.empty())
        memcpy(r.rx, bytes.data(), bytes.size());
    if (text)
        snprintf(r.text, sizeof r.text, "%s", text);
    pace();
    // Without text only the part in use is sent: with 3 serial bytes, the fields before `rx` plus
    // 3. Text needs the whole struct.
    size_t size = text ? sizeof r : offsetof(sim_reply, rx) + bytes.size();
    ssize_t n;
    do {
        // If the program has just died this fails without raising SIGPIPE, and `loop` then finds
        // the socket closed.
        n = send(sock_, &r, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
}

// Simulated time runs to t_us, with the peer's messages sent on the way and
// a scripted hang-up acted on at its time.
void Session::advance(int64_t t_us) {
    // Goes from event to event. From 0 to 1000000, with a model event at 400000 and a single
    // message due at 250000, it stops at 250000, 400000 and 1000000.
    for (;;) {
        // The hang-up comes before the sends, so a peer that has left sends nothing more at that
        // same time.
        if (model_.take_peer_hangup())
            peer_close("hangs up");
        // Done before the test for the end, so that a message due exactly at `t_us` still goes
        // out.
        peer_send_due();
        if (model_.now() >= t_us)
            return;
        int64_t next = std::min(t_us, model_.next_event_us());
        if (peer_fd_ >= 0 && next_send_us_ >= 0 && next_send_us_ < next)
            next = next_send_us_;
        // At least one microsecond passes even if the next event is not later than now, so the
        // loop cannot stall. It cannot overshoot either, as now is below `t_us` here.
        model_.advance_to(std::max(next, model_.now() + 1));
    }
}

// Sends everything that is due, since several script entries may share a time. With no script the
// peer sends the single character of its current view once per period.
void Session::peer_send_due() {
    while (peer_fd_ >= 0 && next_send_us_ >= 0 && next_send_us_ <= model_.now()) {
        std::string bytes;
        bool hangup = false;
        if (!w_.peer.script.empty()) {
            const PeerSend &s = w_.peer.script[script_next_++];
            bytes = s.bytes;
            hangup = s.hangup;
            next_send_us_ = script_next_ < w_.peer.script.size()
                                ? (int64_t)std::llround(w_.peer.script[script_next_].at * 1e6)
                                : -1;
        } else {
            bytes = std::string(1, model_.peer_view());
            // The period is added to the planned time and not to now, so the messages do not
            // drift. It must come to at least 1 microsecond, as the loop ends only when the next
            // time lies beyond now.
            next_send_us_ += (int64_t)std::llround(w_.peer.period * 1e6);
        }
        // Bytes in an entry that hangs up are not sent.
        if (hangup) {
            peer_close("hangs up");
            return;
        }
        ssize_t n = send(peer_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        rec_.say(model_.now(), "peer", "sends '" + bytes + "'");
        rec_.trace(TraceLine(model_.now(), "peer").text("send", bytes));
        if (n > 0)
            unread_ += (size_t)n;
    }
}

// Ends the peer's part for good. Without a connection it still sets `peer_done_`, so a hang-up
// before the program accepts ends the run at the next SIM_ACCEPT.
void Session::peer_close(const char *why) {
    if (peer_fd_ < 0) {
        peer_done_ = true;
        return;
    }
    close(peer_fd_);
    peer_fd_ = -1;
    peer_done_ = true;
    rec_.say(model_.now(), "peer", why);
    rec_.trace(TraceLine(model_.now(), "peer").text("close", why));
}

// Makes a real TCP connection. It succeeds once the program is listening, even before its accept,
// because the kernel completes the handshake. On failure the session is unchanged and the caller
// may try again.
bool Session::peer_connect() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)w_.peer.port);
    inet_pton(AF_INET, w_.peer.address.c_str(), &a.sin_addr);
    if (fd < 0 || connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        rec_.say(model_.now(), "peer",
                 "cannot connect to " + w_.peer.address + ":" + std::to_string(w_.peer.port) +
                     ": " + strerror(errno));
        if (fd >= 0)
            close(fd);
        return false;
    }
    peer_fd_ = fd;
    result_.peer_connected = true;
    rec_.say(model_.now(), "peer",
             "connected to " + w_.peer.address + ":" + std::to_string(w_.peer.port));
    rec_.trace(TraceLine(model_.now(), "peer").text("connect", w_.peer.address));
    unread_ = 0;
    if (script_next_ < w_.peer.script.size())
        next_send_us_ = (int64_t)std::llround(w_.peer.script[script_next_].at * 1e6);
    else if (!w_.peer.script.empty())
        next_send_us_ = -1; // the script is done
    else
        next_send_us_ = model_.now();
    if (next_send_us_ < model_.now())
        next_send_us_ = model_.now();
    return true;
}

// Callers check `terminating_` first, so SIGTERM goes out once. The request being handled stays
// unanswered, so the signal reaches a program that is still waiting.
void Session::signal_end() {
    model_.advance_to(until_us_);
    rec_.say(model_.now(), "sim", "SIGTERM to the program (end of the run)");
    rec_.trace(TraceLine(model_.now(), "signal").text("sig", "SIGTERM"));
    result_.signal_sent = true;
    result_.signal_us = model_.now();
    terminating_ = true;
    term_wall_ = std::chrono::steady_clock::now();
    kill(pid_, SIGTERM);
}

// One request of the program. Returns false when the reply is withheld
// because the run has ended.
bool Session::handle(const sim_request &q) {
    switch (q.op) {
    case SIM_HELLO:
        reply(0);
        return true;
    case SIM_SERIAL_OPEN:
        // The text may fill its field with no ending zero, hence strnlen.
        reply(model_.serial_open(std::string(q.text, strnlen(q.text, sizeof q.text)), q.a));
        return true;
    case SIM_SERIAL_CLOSE:
        return true;
    case SIM_SERIAL_PUT:
        model_.serial_put((uint8_t)q.b);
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
    case SIM_SLEEP: {
        // A negative sleep counts as zero. With the end at 10 s, a sleep of 0.5 s from 9.8 s runs
        // time only to 10 s and sends SIGTERM; after the signal, sleeps are served in full so that
        // the program can shut down.
        int64_t target = model_.now() + (q.us > 0 ? q.us : 0);
        if (!terminating_ && target >= until_us_) {
            advance(until_us_);
            signal_end();
            return false;
        }
        advance(target);
        reply(0);
        return true;
    }
    case SIM_ACCEPT: {
        if (terminating_)
            return false;
        // No peer will come, so time goes straight to the end of the run.
        if (!w_.peer.present || peer_done_) {
            rec_.say(model_.now(), "sim",
                     peer_done_ ? "the program waits for a peer again; it has hung up for good"
                                : "the program waits for a peer; this world has none");
            advance(until_us_);
            signal_end();
            return false;
        }
        // The connection time is counted from the start of the run; a program that waits later
        // than that is connected at once.
        int64_t at = std::max(model_.now(), (int64_t)std::llround(w_.peer.connect_at * 1e6));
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
            if (peer_connect())
                break;
            at += 1000000; // the peer tries again a second later
        }
        // Answered only now, when the connection is already queued for the program to accept.
        reply(0);
        return true;
    }
    case SIM_RECV: {
        if (terminating_)
            return false;
        // Messages already sent and not yet read are there at once.
        while (unread_ == 0 && peer_fd_ >= 0) {
            if (model_.now() >= until_us_) {
                signal_end();
                return false;
            }
            // Steps to the next message, the next model event or the end of the run, whichever is
            // first. The wait also ends when the peer closes, and the program is then answered
            // too.
            int64_t next = next_send_us_ >= 0 ? std::min(next_send_us_, until_us_) : until_us_;
            next = std::min(next, model_.next_event_us());
            advance(std::max(next, model_.now() + 1));
        }
        unread_ = 0;
        reply(0);
        return true;
    }
    case SIM_CAMERA: {
        if (!w_.camera.present || q.a != 0) {
            reply(-1);
            return true;
        }
        cv::Mat view = render_view(w_, model_.balls(), model_.pose());
        char name[64];
        // Counted up before use, so the first picture is frame_0001.png.
        snprintf(name, sizeof name, "/frames/frame_%04d.png", ++frames_);
        std::string path = out_ + name;
        // Equal length is refused as well, since the ending zero needs a place; a cut path would
        // name another file.
        if (path.size() >= SIM_TEXT_MAX) {
            rec_.say(model_.now(), "sim", "camera: the output folder's path is too long");
            reply(-1);
            return true;
        }
        bool ok = cv::imwrite(path, view);
        rec_.trace(TraceLine(model_.now(), "camera")
                       .integer("frame", frames_)
                       .num("h", model_.pose().h, 1));
        reply(ok ? 0 : -1, path.c_str());
        return true;
    }
    default:
        rec_.say(model_.now(), "sim", "unknown request " + std::to_string(q.op));
        // Answered even so, because `loop` treats an unknown request as one the program waits on.
        reply(-1);
        return true;
    }
}

// The other half of the watchdog: a program that keeps asking but never
// sleeps or waits would hold simulated time still for ever.
void Session::check_progress() {
    // The first request at a new time sets the count to 0, so the limit is met by the 100001st in
    // a row at one time. One-way messages are not counted, as `loop` calls this only after the
    // others.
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
    // `loop` carries on after the kill until the socket closes, so output already printed is still
    // collected.
    kill(pid_, SIGKILL);
    terminating_ = true;
    term_wall_ = std::chrono::steady_clock::now();
}

void Session::loop() {
    const int grace_ms = 3000;
    for (;;) {
        // A stream at its end is left out (poll skips negative descriptors).
        pollfd p[3] = {{sock_, POLLIN, 0},
                       {out_stream_.open ? out_stream_.fd : -1, POLLIN, 0},
                       {err_stream_.open ? err_stream_.fd : -1, POLLIN, 0}};
        // While ending, poll wakes every 200 ms to check the grace period. Otherwise it waits the
        // whole watchdog time, and output or a request starts that time anew.
        int timeout = terminating_ ? 200 : (int)(opt_.watchdog * 1000);
        int n = poll(p, 3, timeout);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 && !terminating_) {
            rec_.say(model_.now(), "sim",
                     "watchdog: the program sent nothing for " +
                         std::to_string((int)opt_.watchdog) + " s of wall time; ending it");
            result_.watchdog = true;
            kill(pid_, SIGKILL);
            terminating_ = true;
            term_wall_ = std::chrono::steady_clock::now();
        }
        if (terminating_ &&
            std::chrono::steady_clock::now() - term_wall_ > std::chrono::milliseconds(grace_ms)) {
            rec_.say(model_.now(), "sim", "the program did not end; SIGKILL");
            kill(pid_, SIGKILL);
            // The mark is set an hour ahead so that SIGKILL is not sent and told again at each
            // turn.
            term_wall_ = std::chrono::steady_clock::now() + std::chrono::hours(1);
        }
        if (p[1].revents)
            out_stream_.read_some();
        if (p[2].revents)
            err_stream_.read_some();
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            sim_request q;
            // Fields that a shorter message does not fill read as zero.
            memset(&q, 0, sizeof q);
            ssize_t got = recv(sock_, &q, sizeof q, 0);
            if (got <= 0) {
                if (got < 0 && errno == EINTR)
                    continue;
                break; // the program has gone
            }
            if (!one_way(q.op)) {
                // The program waits for the answer: its output is complete.
                out_stream_.read_some();
                err_stream_.read_some();
                // Flushed before `handle` can move time, so the lines carry the time at which the
                // program made the request.
                out_stream_.flush(model_.now(), rec_, result_);
                err_stream_.flush(model_.now(), rec_, result_);
                rec_.release();
            }
            // What a one-way message makes robot-sim say is told after the
            // output the program printed before it, read at its next wait.
            rec_.hold(one_way(q.op));
            handle(q);
            rec_.hold(false);
            if (!one_way(q.op))
                check_progress();
        }
    }
    // Whatever the program printed before it ended.
    fcntl(out_stream_.fd, F_SETFL, 0);
    fcntl(err_stream_.fd, F_SETFL, 0);
    // With blocking mode back, this reads to the end of the stream instead of stopping at an empty
    // pipe; `flush` can then tell an unfinished last line.
    out_stream_.read_some();
    err_stream_.read_some();
    out_stream_.flush(model_.now(), rec_, result_);
    err_stream_.flush(model_.now(), rec_, result_);
    rec_.release();
}

// Reaps the program, then judges the run. The result is 0 only if every expectation holds and the
// watchdog did not act; the program's own exit status is recorded for the checks and does not
// decide by itself.
int Session::finish() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result_.exited = true;
        result_.status = WEXITSTATUS(status);
        rec_.say(model_.now(), "sim",
                 "program exited with status " + std::to_string(result_.status));
        rec_.trace(TraceLine(model_.now(), "exit").integer("status", result_.status));
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
        rec_.say(model_.now(), "sim",
                 std::string("program ended by signal ") + strsignal(result_.signal));
        rec_.trace(TraceLine(model_.now(), "exit").integer("signal", result_.signal));
    }
    if (out_stream_.raw)
        fclose(out_stream_.raw);
    if (err_stream_.raw)
        fclose(err_stream_.raw);
    if (peer_fd_ >= 0)
        close(peer_fd_);
    close(sock_);

    Pose p = model_.pose();
    char b[160];
    snprintf(b, sizeof b, "robot at (%.1f, %.1f) facing %.1f deg; %d collision(s)", p.x, p.y, p.h,
             model_.collisions());
    rec_.say(model_.now(), "sim", b);
    rec_.trace(TraceLine(model_.now(), "end")
                   .num("x", p.x, 1)
                   .num("y", p.y, 1)
                   .num("h", p.h, 1)
                   .integer("collisions", model_.collisions()));
    // A missing plot is only reported; it does not change the status.
    if (opt_.plot && !plot_field(model_, out_ + "/field.png"))
        fprintf(stderr, "robot-sim: could not write %s/field.png\n", out_.c_str());

    // Starts false after the watchdog, so the run fails even when all expectations pass.
    bool all = !result_.watchdog;
    for (const auto &v : expect_check(w_, model_, result_)) {
        // No early exit, so each verdict is traced and printed after a failure too.
        all = all && v.ok;
        rec_.trace(TraceLine(model_.now(), "expect")
                       .text("where", v.where)
                       .boolean("ok", v.ok)
                       .text("what", v.what)
                       .text("why", v.why));
        printf("robot-sim: %s %s: %s (%s)\n", v.ok ? "PASS" : "FAIL", v.where.c_str(),
               v.what.c_str(), v.why.c_str());
    }
    if (result_.watchdog)
        printf("robot-sim: FAIL the watchdog ended the program (see its note above)\n");
    rec_.flush();
    return all ? 0 : 1;
}

} // namespace

// Returns 0 when the run passed, 1 when it failed or robot-sim's own start-up did, and 2 when the
// world, the output folder, the trace or the program cannot be used.
int run(const Options &opt) {
    World w;
    try {
        w = world_load(opt.world);
        if (opt.seed)
            w.seed = *opt.seed;
        // A throwaway model with a recorder that has no files, so that a bad world is refused
        // before any folder is made.
        Recorder probe(nullptr, nullptr, true);
        Model check(w, probe); // the robot's start is checked here
    } catch (const WorldError &e) {
        fprintf(stderr, "robot-sim: %s: %s\n", opt.world.c_str(), e.what());
        return 2;
    }
    // Made absolute because the program runs inside this folder and is sent the paths of camera
    // pictures in it.
    std::string out = absolute(opt.out);
    if (!make_dirs(out) || !make_dirs(out + "/img") || !make_dirs(out + "/frames")) {
        fprintf(stderr, "robot-sim: cannot make the output folder %s: %s\n", out.c_str(),
                strerror(errno));
        return 2;
    }
    FILE *trace = fopen((out + "/trace.jsonl").c_str(), "w");
    if (!trace) {
        fprintf(stderr, "robot-sim: cannot write %s/trace.jsonl\n", out.c_str());
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // Done before the program is started, so that it inherits the namespace and shares a loopback
    // with the peer. A failure only gives a warning.
    if (!isolate_network())
        fprintf(stderr,
                "robot-sim: no network namespace of its own (%s); the peer uses the "
                "machine's loopback\n",
                strerror(errno));
    Recorder rec(stdout, trace, opt.quiet);
    int status;
    {
        // Lives in a block of its own, so the session is gone before the trace file it writes
        // through the recorder is closed.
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
    return status;
}

} // namespace sim
