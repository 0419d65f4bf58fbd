// The replay: the program's calls at the seam are answered from a
// recording, in its order, and each is checked against what was recorded
// there. The first call that differs (another call, other inputs, a byte
// other than the one sent then) ends the replay with a report; the end of
// the recording (or ROBOT_REPLAY_UNTIL, µs) ends it as the same.
#include "record.h"
#include "record_base64.h"
#include "record_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

namespace {

struct replay_event {
    int64_t t = 0;
    std::string ev, dev, text, png;
    std::vector<std::pair<std::string, int64_t>> ints;
    std::vector<int64_t> b;
    bool has_b = false;
    std::vector<int64_t> avail; // a serial run's polls before its bytes
    // What an answer's run sent straight after it: polls and bytes.
    std::vector<int64_t> then_avail, then_put;
    std::vector<std::pair<std::string, std::string>> texts; // the other strings (a peer's address)

    int64_t get(const char *key, int64_t fallback = 0) const {
        for (const auto &kv : ints)
            if (kv.first == key)
                return kv.second;
        return fallback;
    }
};

// The inputs of each call, in the order its wrapper passes them.
const struct {
    const char *ev;
    const char *in[4];
} replay_calls[] = {
    {"serial_open", {"baud"}},
    {"serial_close", {"fd"}},
    {"serial_avail", {"fd"}},
    {"gpio_setup", {}},
    {"pin_mode", {"pin", "mode"}},
    {"pull", {"pin", "pud"}},
    {"gpio_read", {"pin"}},
    {"i2c_setup", {"addr"}},
    {"i2c_read", {"fd", "reg"}},
    {"i2c_write", {"fd", "reg", "v"}},
    {"millis", {}},
    {"sleep", {"us"}},
    {"time", {}},
    {"socket", {"domain", "type", "protocol"}},
    {"setsockopt", {"fd", "level", "name", "v"}},
    {"bind", {"fd", "port"}},
    {"listen", {"fd", "backlog"}},
    {"close", {"fd"}},
    {"accept", {"fd"}},
    {"recv", {"fd", "n"}},
    {"camera_open", {"device"}},
    {"serial_get", {"fd"}},
    {"serial_put", {"fd"}},
    {"frame", {}},
};

// Made at the replay's start, from a constructor that may run before this
// file's own initialisers.
struct replay_state {
    std::vector<replay_event> events;
    std::deque<std::string> printed; // the program's last lines
    std::string frame_path;
};
replay_state *replay;
size_t replay_at;                          // the next event
size_t replay_byte;                        // within a serial run
size_t replay_poll;                        // within a serial run's polls
size_t replay_then_poll, replay_then_byte; // within what it sent after its answer
size_t replay_last;                        // the event of the last call matched
bool replay_slept;                         // the sleep the event at hand carries is met
int64_t replay_until = -1;
long replay_matched;

// One JSON object of the recorder's own (flat: numbers, strings, arrays of
// numbers). False for a line that is cut or is none of these.
struct replay_parser {
    const char *p, *end;
    bool string(std::string &out) {
        if (p >= end || *p != '"')
            return false;
        for (p++; p < end && *p != '"'; p++) {
            if (*p != '\\') {
                out.push_back(*p);
                continue;
            }
            if (++p >= end)
                return false;
            if (*p == 'u') {
                if (end - p < 5)
                    return false;
                out.push_back((char)strtol(std::string(p + 1, 4).c_str(), NULL, 16));
                p += 4;
            } else {
                out.push_back(*p == 'n' ? '\n' : *p == 't' ? '\t' : *p);
            }
        }
        return p++ < end;
    }
    bool number(int64_t &v) {
        char *stop;
        v = strtoll(p, &stop, 10);
        if (stop == p || stop > end)
            return false;
        p = stop;
        return true;
    }
    bool array(std::vector<int64_t> &out) {
        for (p++; p < end && *p != ']';) {
            int64_t v;
            if (!number(v))
                return false;
            out.push_back(v);
            if (p < end && *p == ',')
                p++;
        }
        return p++ < end;
    }
    bool value(const std::string &key, replay_event &e) {
        if (p < end && *p == '"') {
            std::string s;
            if (!string(s))
                return false;
            if (key == "ev")
                e.ev = s;
            else if (key == "dev" || key == "addr")
                e.dev = s; // what the call names: a device, an address

            else if (key == "text")
                e.text = s;
            else if (key == "png")
                e.png = s;
            else
                e.texts.push_back({key, s});
            return true;
        }
        if (p < end && *p == '[') {
            if (key == "avail")
                return array(e.avail);
            if (key == "then_avail")
                return array(e.then_avail);
            if (key == "then_put")
                return array(e.then_put);
            e.has_b = true;
            return array(e.b);
        }
        int64_t v;
        if (!number(v))
            return false;
        if (key == "t")
            e.t = v;
        else
            e.ints.push_back({key, v});
        return true;
    }
    bool object(replay_event &e) {
        if (p >= end || *p++ != '{')
            return false;
        while (p < end && *p != '}') {
            std::string key;
            if (!string(key) || p >= end || *p++ != ':' || !value(key, e))
                return false;
            if (p < end && *p == ',')
                p++;
        }
        return p < end;
    }
};

bool replay_is_call(const std::string &ev) {
    for (const auto &c : replay_calls)
        if (ev == c.ev)
            return true;
    return false;
}

void replay_load(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "replay: cannot read %s\n", path);
        _exit(2);
    }
    std::string line;
    char buf[1 << 16];
    while (fgets(buf, sizeof buf, f)) {
        line += buf;
        if (line.empty() || line.back() != '\n')
            continue; // a long line goes on, or the file's cut last one
        replay_event e;
        replay_parser parser{line.data(), line.data() + line.size()};
        if (parser.object(e) && replay_is_call(e.ev))
            replay->events.push_back(std::move(e));
        else if (e.ev == "out" || e.ev == "err" || e.ev == "signal_start" || e.ev == "signal")
            replay->events.push_back(std::move(e)); // lines for a report; the signals
        line.clear();
    }
    fclose(f);
}

std::string replay_seconds(int64_t t_us) {
    char s[32];
    long long ms = (long long)((t_us + 500) / 1000); // to the millisecond, rounded
    snprintf(s, sizeof s, "%lld.%03lld s", ms / 1000, ms % 1000);
    return s;
}

std::string replay_describe(const replay_event &e) {
    std::string s = e.ev;
    if (!e.dev.empty())
        s += " " + e.dev;
    for (const auto &kv : e.ints)
        if (kv.first != "slept") // met before the call, or told as a sleep of its own
            s += " " + kv.first + " " + std::to_string(kv.second);
    if (!e.avail.empty()) {
        s += " after serial_avail [";
        for (size_t i = 0; i < e.avail.size(); i++)
            s += (i ? " " : "") + std::to_string(e.avail[i]);
        s += "]";
    }
    auto list = [&s](const char *what, const std::vector<int64_t> &v) {
        s += what;
        for (size_t i = 0; i < v.size(); i++)
            s += (i ? " " : "") + std::to_string(v[i]);
        s += "]";
    };
    if (e.has_b)
        list(" [", e.b);
    if (!e.then_avail.empty())
        list(", then serial_avail [", e.then_avail);
    if (!e.then_put.empty())
        list(", then serial_put [", e.then_put);
    return s;
}

// The verdict's file, which robot-sim names and has removed: made anew,
// never a file (or a link) that stands there already.
FILE *replay_report_file(void) {
    const char *path = getenv("ROBOT_REPLAY_REPORT");
    int fd = path && path[0]
                 ? open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)
                 : -1;
    FILE *f = fd >= 0 ? fdopen(fd, "w") : NULL;
    return f ? f : fdopen(dup(2), "w");
}

[[noreturn]] void replay_same(const char *why) {
    FILE *f = replay_report_file();
    if (f) {
        fprintf(f, "replay: same\n%ld calls matched; %s\n", replay_matched, why);
        fclose(f);
    }
    _exit(0);
}

[[noreturn]] void replay_differs(const replay_event *recorded, const std::string &sent) {
    FILE *f = replay_report_file();
    if (f) {
        int64_t t = recorded ? recorded->t : replay->events.empty() ? 0 : replay->events.back().t;
        fprintf(f, "replay: differs at %s, after %ld calls that matched\n",
                replay_seconds(t).c_str(), replay_matched);
        fprintf(f, "  recorded: %s\n",
                recorded ? replay_describe(*recorded).c_str() : "(the recording's end)");
        fprintf(f, "  sent:     %s\n", sent.c_str());
        fprintf(f, "  the program's last lines:\n");
        for (const auto &l : replay->printed)
            fprintf(f, "    %s\n", l.c_str());
        std::deque<std::string> before;
        for (size_t i = 0; i < replay_at && i < replay->events.size(); i++)
            if (replay->events[i].ev == "out") {
                before.push_back(replay->events[i].text);
                if (before.size() > 5)
                    before.pop_front();
            }
        fprintf(f, "  the recorded run's last lines there:\n");
        for (const auto &l : before)
            fprintf(f, "    %s\n", l.c_str());
        fclose(f);
    }
    _exit(1);
}

// The next call of the recording, past its lines; the end of the
// recording (or of --until) is the replay's end.
// A signal that reached the program there on the robot reaches it here:
// its handler's calls follow in the recording.
void replay_signals(void) {
    while (replay_at < replay->events.size() && replay->events[replay_at].ev == "signal_start") {
        int sig = (int)replay->events[replay_at].get("sig");
        replay_at++;
        kill(getpid(), sig);
    }
}

replay_event &replay_next(void) {
    for (;;) {
        while (replay_at < replay->events.size() &&
               (replay->events[replay_at].ev == "out" || replay->events[replay_at].ev == "err"))
            replay_at++;
        if (replay_at >= replay->events.size() || replay->events[replay_at].ev != "signal_start")
            break;
        replay_signals();
    }
    if (replay_at >= replay->events.size())
        replay_same("the recording ends there");
    replay_event &e = replay->events[replay_at];
    if (replay_until >= 0 && e.t > replay_until)
        replay_same("replayed until the time asked for");
    return e;
}

std::string replay_sent(const char *ev, const int64_t *in, int n_in, const char *text) {
    std::string s = ev;
    if (text)
        s += std::string(" ") + text;
    const char *const *keys = NULL;
    for (const auto &c : replay_calls)
        if (strcmp(c.ev, ev) == 0)
            keys = c.in;
    for (int i = 0; i < n_in; i++)
        s += std::string(" ") + (keys && keys[i] ? keys[i] : "?") + " " + std::to_string(in[i]);
    return s;
}

} // namespace

void replay_start(const char *path) {
    replay = new replay_state;
    replay_load(path);
    const char *until = getenv("ROBOT_REPLAY_UNTIL");
    if (until && until[0])
        replay_until = atoll(until);
    replay_on = 1;
}

// The sleep an event carries, as the event of its own it stands for: its
// time is the call's less its length (on the robot, less what the sleep
// took beyond it too).
static replay_event replay_sleep_event(const replay_event &e) {
    replay_event sleep;
    int64_t us = e.get("slept");
    sleep.t = e.t > us ? e.t - us : 0;
    sleep.ev = "sleep";
    sleep.ints = {{"us", us}};
    return sleep;
}

// The event at hand carries a sleep the program has still to make.
static bool replay_sleep_due(const replay_event &e) {
    return !replay_slept && e.get("slept", -1) >= 0;
}

[[noreturn]] static void replay_sleep_differs(const replay_event &e, const std::string &sent) {
    replay_event shown = replay_sleep_event(e);
    replay_differs(&shown, sent);
}

int64_t replay_call(const char *ev, const int64_t *in, int n_in, const char *text) {
    replay_event &e = replay_next();
    if (replay_sleep_due(e)) {
        // A sleep first: this one, of that length.
        if (strcmp(ev, "sleep") != 0 || e.get("slept") != in[0])
            replay_sleep_differs(e, replay_sent(ev, in, n_in, text));
        replay_slept = true;
        replay_matched++;
        return 0;
    }
    bool same = e.ev == ev && (!text || e.dev == text);
    const char *const *keys = NULL;
    for (const auto &c : replay_calls)
        if (strcmp(c.ev, ev) == 0)
            keys = c.in;
    for (int i = 0; same && keys && i < n_in; i++)
        same = e.get(keys[i], INT64_MIN) == in[i];
    if (!same)
        replay_differs(&e, replay_sent(ev, in, n_in, text));
    replay_last = replay_at++;
    replay_slept = false;
    replay_matched++;
    int64_t r = e.get("r");
    if (r < 0 && e.get("errno", 0) > 0)
        errno = (int)e.get("errno"); // a failed call fails the same way
    replay_signals();
    return r;
}

int64_t replay_matched_int(const char *key, int64_t fallback) {
    return replay_last < replay->events.size() ? replay->events[replay_last].get(key, fallback)
                                               : fallback;
}

const char *replay_matched_text(const char *key) {
    if (replay_last >= replay->events.size())
        return NULL;
    for (const auto &kv : replay->events[replay_last].texts)
        if (kv.first == key)
            return kv.second.c_str();
    return NULL;
}

// A serial run's poll that is still to come, as an event of its own.
static replay_event replay_poll_event(const replay_event &run, int64_t r) {
    replay_event poll;
    poll.t = run.t;
    poll.ev = "serial_avail";
    poll.ints = {{"fd", run.get("fd")}, {"r", r}};
    return poll;
}

// The run's answer is read, and what it sent after it is to come.
static bool replay_in_then(const replay_event &e) {
    return !e.then_put.empty() && e.has_b && replay_byte >= e.b.size();
}

static void replay_run_end(void) {
    replay_byte = replay_poll = replay_then_poll = replay_then_byte = 0;
    replay_at++;
    replay_slept = false;
    replay_signals();
}

// A byte sent after the run's answer.
static int replay_then_byte_sent(const replay_event &e, int put, int value, const char *sent) {
    if (replay_then_poll < e.then_avail.size()) {
        replay_event shown = replay_poll_event(e, e.then_avail[replay_then_poll]);
        replay_differs(&shown, sent);
    }
    int64_t r = e.then_put[replay_then_byte];
    if (!put || r != value) {
        replay_event shown;
        shown.t = e.t;
        shown.ev = "serial_put";
        shown.ints = {{"fd", e.get("fd")},
                      {"byte", (int64_t)replay_then_byte + 1},
                      {"of", (int64_t)e.then_put.size()}};
        shown.has_b = true;
        shown.b.assign(1, r);
        replay_differs(&shown, sent);
    }
    replay_matched++;
    if (++replay_then_byte >= e.then_put.size())
        replay_run_end();
    return (int)r;
}

int replay_serial_avail(int fd) {
    replay_event &e = replay_next();
    if (replay_sleep_due(e))
        replay_sleep_differs(e, "serial_avail fd " + std::to_string(fd));
    if (replay_poll < e.avail.size() ||
        (replay_in_then(e) && replay_then_poll < e.then_avail.size())) {
        bool first = replay_poll < e.avail.size();
        int64_t r = first ? e.avail[replay_poll] : e.then_avail[replay_then_poll];
        if (e.get("fd") != fd) {
            replay_event shown = replay_poll_event(e, r);
            replay_differs(&shown, "serial_avail fd " + std::to_string(fd));
        }
        (first ? replay_poll : replay_then_poll)++;
        replay_matched++;
        return (int)r;
    }
    int64_t in[] = {fd};
    return (int)replay_call("serial_avail", in, 1, NULL);
}

int replay_serial_byte(int put, int fd, int value) {
    replay_event &e = replay_next();
    const char *ev = put ? "serial_put" : "serial_get";
    char sent[64];
    snprintf(sent, sizeof sent, put ? "serial_put fd %d [%d]" : "serial_get fd %d", fd, value);
    if (replay_sleep_due(e))
        replay_sleep_differs(e, sent);
    if (replay_poll < e.avail.size()) {
        replay_event shown = replay_poll_event(e, e.avail[replay_poll]);
        replay_differs(&shown, sent);
    }
    if (replay_in_then(e) && e.get("fd") == fd)
        return replay_then_byte_sent(e, put, value, sent);
    if (e.ev != ev || e.get("fd") != fd)
        replay_differs(&e, sent);
    int64_t r;
    if (!e.has_b) {
        r = e.get("r", -1);
    } else {
        r = e.b[replay_byte];
        if (put && r != value) {
            replay_event shown = e;
            shown.avail.clear(); // its polls matched
            shown.then_avail.clear();
            shown.then_put.clear();
            shown.b.assign(1, r);
            shown.ints.push_back({"byte", (int64_t)replay_byte + 1});
            shown.ints.push_back({"of", (int64_t)e.b.size()});
            replay_differs(&shown, sent);
        }
    }
    replay_matched++;
    if (!e.has_b || (++replay_byte >= e.b.size() && e.then_put.empty()))
        replay_run_end();
    return (int)r;
}

int64_t replay_recv(int fd, size_t n, uint8_t *out) {
    int64_t in[] = {fd, (int64_t)n};
    replay_event &e = replay_next();
    int64_t r = replay_call("recv", in, 2, NULL);
    for (size_t i = 0; r > 0 && i < e.b.size() && i < n; i++)
        out[i] = (uint8_t)e.b[i];
    return r;
}

int replay_frame(char *path, size_t size) {
    replay_event &e = replay_next();
    if (e.ev != "frame")
        replay_differs(&e, "frame");
    if (e.png.empty() && e.get("dropped"))
        replay_differs(&e, "frame (the recording has none here: it was dropped for the "
                           "recording's size cap, so the replay cannot go on)");
    if (e.png.empty()) { // the read gave no frame
        replay_at++;
        replay_matched++;
        return 1;
    }
    std::string bytes = record_base64_decode(e.png);
    const char *tmp = getenv("TMPDIR");
    replay->frame_path = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/robot-replay-" +
                         std::to_string(getpid()) + ".png";
    FILE *f = fopen(replay->frame_path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
        return -1;
    snprintf(path, size, "%s", replay->frame_path.c_str());
    replay_at++;
    replay_matched++;
    return 0;
}

void replay_program_ended(int status) {
    (void)status;
    if (!replay->frame_path.empty())
        unlink(replay->frame_path.c_str());
    fflush(stdout);
    replay_event &e = replay_next(); // the same when nothing is left
    replay_differs(&e, "(the program ended)");
}

void replay_raise(int sig) {
    replay_event &e = replay_next();
    if (e.ev == "signal" && e.get("sig") == sig)
        replay_same("the program ended by its signal, as recorded");
    replay_differs(&e, "raise sig " + std::to_string(sig));
}

void replay_line(const char *line, size_t n) {
    replay->printed.push_back(std::string(line, n));
    if (replay->printed.size() > 5)
        replay->printed.pop_front();
}
