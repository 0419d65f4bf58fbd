/*
 * Judges a finished run against the expectations of its world and words the result. While the
 * program runs, expect_printed and expect_traced count the lines that fit, one counter per
 * expectation, so no output has to be kept. Afterwards expect_check turns those counters, the
 * Model's command list and path, and the way the program ended into one Verdict for each
 * expectation. The counters and the verdicts share the order of World::expect, so that list must
 * stay unchanged between the first counted line and the check.
 */
#include "expect.h"
#include "model.h"

#include <csignal>
#include <cmath>
#include <cstdio>

#include <re2/re2.h>

namespace sim {

namespace {

// An exit expectation is compared by name, so a signal name the loader accepts but this table
// lacks could never match: signal_name would give "signal N" for it.
const struct {
    int sig;
    const char *name;
} signal_names[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},   {SIGHUP, "SIGHUP"},
                    {SIGKILL, "SIGKILL"}, {SIGQUIT, "SIGQUIT"}, {SIGABRT, "SIGABRT"}};

} // namespace

int signal_number(const std::string &name) {
    for (const auto &s : signal_names)
        if (name == s.name)
            return s.sig;
    return 0;
}

std::string signal_name(int sig) {
    for (const auto &s : signal_names)
        if (sig == s.sig)
            return s.name;
    return "signal " + std::to_string(sig);
}

namespace {

// The status means something only when the program ended by itself, the signal only otherwise, so
// `exited` is asked first.
std::string how_ended(const RunResult &r) {
    if (r.exited)
        return "exit status " + std::to_string(r.status);
    return "ended by " + signal_name(r.signal);
}

// count / min / max against n.
bool count_ok(const Expectation &x, int n, std::string &rule) {
    // An exact count wins: min and max are not looked at when it is given.
    if (x.count) {
        rule = "exactly " + std::to_string(*x.count);
        return n == *x.count;
    }
    bool ok = true;
    rule.clear();
    // Without min the lower limit depends on max: nothing given means at least 1, while max alone
    // means at least 0. So max 3 by itself accepts 0 to 3, and an expectation without limits asks
    // for one hit.
    int lo = x.min ? *x.min : (x.max ? 0 : 1);
    rule = "at least " + std::to_string(lo);
    ok = n >= lo;
    if (x.max) {
        rule += " and at most " + std::to_string(*x.max);
        ok = ok && n <= *x.max;
    }
    return ok;
}

// The window is half open: after 2 and before 5 accept 2.000000 s and refuse 5.000000 s. A missing
// end leaves that side unlimited, and with neither every time fits.
bool in_window(const Expectation &x, int64_t t_us) {
    double t = t_us / 1e6;
    return !(x.before && t >= *x.before) && !(x.after && t < *x.after);
}

// ", from A s, before B s" for the expectation's time window.
std::string window_text(const Expectation &x) {
    char b[64];
    std::string s;
    if (x.after) {
        snprintf(b, sizeof b, ", from %g s", *x.after);
        s += b;
    }
    if (x.before) {
        snprintf(b, sizeof b, ", before %g s", *x.before);
        s += b;
    }
    return s;
}

// Reads lo and hi unchecked when near is missing. That holds because the loader lets a place
// expectation through only with exactly one of the two forms, and sorts the corners so that lo is
// the lower one in both axes. The edges count as inside.
bool in_place(const Expectation &x, const Pose &p) {
    if (x.near)
        return distance({p.x, p.y}, *x.near) <= x.radius;
    return p.x >= x.lo->x && p.x <= x.hi->x && p.y >= x.lo->y && p.y <= x.hi->y;
}

Verdict check_place(const Expectation &x, const Model &m) {
    Verdict v;
    v.where = x.where;
    char b[256];
    if (x.near)
        snprintf(b, sizeof b, "within %g cm of (%g, %g)", x.radius, x.near->x, x.near->y);
    else
        snprintf(b, sizeof b, "inside (%g, %g)-(%g, %g)", x.lo->x, x.lo->y, x.hi->x, x.hi->y);
    std::string place = b;
    Pose end = m.pose();
    // Without a window only the final position counts; having passed through the place earlier is
    // not enough.
    if (!x.before && !x.after) {
        v.what = "the robot ends " + place;
        v.ok = in_place(x, end);
        snprintf(b, sizeof b, "it ends at (%.1f, %.1f)", end.x, end.y);
        v.why = b;
        return v;
    }
    // In a window: somewhere on its path (sampled every 0.1 s while moving).
    v.what = "the robot is " + place + window_text(x);
    int64_t last = -1;
    for (const auto &p : m.path())
        if (in_window(x, p.t_us) && in_place(x, p.pose)) {
            // The first sample that fits settles it, so the time reported is the earliest sampled
            // one.
            v.ok = true;
            last = p.t_us;
            break;
        }
    // The path need not hold a sample for a robot that stands still, so the final pose is tried as
    // well, at the time the run ended.
    if (!v.ok && in_window(x, m.now()) && in_place(x, end)) {
        v.ok = true;
        last = m.now();
    }
    if (v.ok)
        snprintf(b, sizeof b, "there at %.3f s", last / 1e6);
    else
        snprintf(b, sizeof b, "never there in the window; it ends at (%.1f, %.1f)", end.x, end.y);
    v.why = b;
    return v;
}

int command_code(const std::string &name) {
    if (name == "stop")
        return 1;
    if (name == "straight")
        return 2;
    if (name == "rotate")
        return 3;
    if (name == "mode3")
        return 4;
    // What remains is mode4: the loader admits only these five names, so a sixth one needs its own
    // line here or it would be taken for code 5.
    return 5;
}

// The window was applied when expect_traced counted, so n is compared as it is and the window only
// appears in the text.
Verdict check_traced(const Expectation &x, int n) {
    Verdict v;
    v.where = x.where;
    std::string rule;
    v.ok = count_ok(x, n, rule);
    v.what =
        "trace lines \"" + x.command + "\" matching /" + x.text + "/: " + rule + window_text(x);
    v.why = std::to_string(n) + " in the trace";
    return v;
}

Verdict check_one(const Expectation &x, size_t index, const World &w, const Model &m,
                  const RunResult &r) {
    Verdict v;
    v.where = x.where;
    char b[256];
    if (x.type == "exit") {
        if (x.status) {
            // An exit status reaches the parent as its low 8 bits, so the wanted one is cut the
            // same way: 259 is met by 3, and -1 by 255. The message keeps the number as the world
            // wrote it.
            int want = *x.status & 0xFF;
            v.what = "the program exits with status " + std::to_string(*x.status);
            v.ok = r.exited && r.status == want;
        } else {
            v.what = "the program is ended by " + x.signal;
            v.ok = !r.exited && signal_name(r.signal) == x.signal;
        }
        v.why = how_ended(r);
    } else if (x.type == "printed") {
        bool err = x.stream == "err";
        // The counters are sized when the first line is printed; a silent program leaves them
        // empty, which reads as 0 here.
        int n = r.printed.size() > index ? r.printed[index] : 0;
        std::string rule;
        v.ok = count_ok(x, n, rule);
        v.what = (x.regex ? "a line matching /" + x.text + "/ is printed "
                          : "the line \"" + x.text + "\" is printed ") +
                 (err ? "on standard error " : "") + rule + " time(s)" + window_text(x);
        v.why = "printed " + std::to_string(n) + " time(s)";
    } else if (x.type == "commands") {
        int code = command_code(x.command), n = 0;
        std::string bad;
        for (const auto &c : m.commands()) {
            double t = c.t_us / 1e6;
            // Command, window and the exact values choose which commands are counted. The abs
            // limits do not: a command outside them still counts in n, but fails the expectation
            // below.
            if (c.frame.command != code || !in_window(x, c.t_us) ||
                (x.value1 && c.frame.value1 != *x.value1) ||
                (x.value2 && c.frame.value2 != *x.value2))
                continue;
            n++;
            int a = std::abs(c.frame.value2);
            if ((x.abs_min && a < *x.abs_min) || (x.abs_max && a > *x.abs_max)) {
                snprintf(b, sizeof b, "%s %d %d at %.3f s", x.command.c_str(), c.frame.value1,
                         c.frame.value2, t);
                // Only the first offender is kept for the message; one is enough to fail.
                if (bad.empty())
                    bad = b;
            }
        }
        std::string rule;
        bool counted = count_ok(x, n, rule);
        v.what = x.command;
        // A star holds the place of an open value1, so that the number after it reads as value2:
        // "rotate * 90".
        if (x.value1)
            v.what += " " + std::to_string(*x.value1);
        else if (x.value2)
            v.what += " *";
        if (x.value2)
            v.what += " " + std::to_string(*x.value2);
        v.what += " commands: " + rule + window_text(x);
        if (x.abs_min || x.abs_max) {
            snprintf(b, sizeof b, ", each with |value2| in [%g, %g]", x.abs_min ? *x.abs_min : 0.0,
                     x.abs_max ? *x.abs_max : 32767.0);
            v.what += b;
        }
        v.ok = counted && bad.empty();
        v.why = std::to_string(n) + " sent" + (bad.empty() ? "" : "; out of range: " + bad);
    } else if (x.type == "no_collision") {
        v.what = "the robot runs into nothing";
        v.ok = m.collisions() == 0;
        v.why = std::to_string(m.collisions()) + " collision(s)";
    } else if (x.type == "heading") {
        double h = m.pose().h;
        // The difference is wrapped, not the two angles compared as they are, since one direction
        // can be written as different numbers of degrees.
        double off = std::fabs(wrap_deg(h - x.heading));
        snprintf(b, sizeof b, "the robot ends facing %g deg (within %g)", x.heading, x.tolerance);
        v.what = b;
        v.ok = off <= x.tolerance;
        snprintf(b, sizeof b, "it faces %.1f deg", h);
        v.why = b;
    } else if (x.type == "reached") {
        double best = 1e18;
        for (const auto &p : m.path())
            best = std::min(best, distance({p.pose.x, p.pose.y}, x.point));
        // The final pose is added to the sampled path, so `best` is a real distance even when the
        // path is empty.
        best = std::min(best, distance({m.pose().x, m.pose().y}, x.point));
        snprintf(b, sizeof b, "the robot comes within %g cm of (%g, %g)", x.radius, x.point.x,
                 x.point.y);
        v.what = b;
        v.ok = best <= x.radius;
        snprintf(b, sizeof b, "nearest %.1f cm", best);
        v.why = b;
    } else if (x.type == "stopped_by_signal") {
        v.what =
            "after " + w.end_signal + " the controller receives a stop and the robot stands still";
        bool stop_after = false;
        for (const auto &c : m.commands())
            stop_after = stop_after || (c.t_us >= r.signal_us && c.frame.command == 1);
        v.ok = r.signal_sent && stop_after && !m.moving();
        // The reasons are asked in the same order as the conditions above, so the first one that
        // failed is the one named.
        v.why = !r.signal_sent
                    ? "no " + w.end_signal + " was sent (the program ended before --until)"
                : !stop_after ? "no stop frame after the signal"
                : m.moving()  ? "the robot still moves"
                              : "stop frame received";
    } else if (x.type == "stopped_last") {
        v.what = "the last command the controller takes is a stop and the robot stands still";
        int last = 0; // queries (codes 10 to 12) are no commands
        for (const auto &c : m.commands())
            if (c.frame.command < 10)
                last = c.frame.command;
        v.ok = last == 1 && !m.moving();
        v.why = last == 0    ? "no command reached the controller"
                : last != 1  ? "the last command is " + frame_command_name(last)
                : m.moving() ? "the robot still moves"
                             : "the last command is a stop";
    } else if (x.type == "ball_taken") {
        int want = x.min ? *x.min : 1;
        v.what = "at least " + std::to_string(want) + " ball(s) taken into the intake";
        v.ok = m.balls_taken() >= want;
        v.why = std::to_string(m.balls_taken()) + " taken";
    } else if (x.type == "place") {
        return check_place(x, m);
    } else if (x.type == "peer_connected") {
        v.what = "the recognition peer gets connected";
        v.ok = r.peer_connected;
        v.why = r.peer_connected ? "connected" : "never accepted";
    }
    // A type without a branch above falls through to here with `ok` still false, so it is reported
    // as failed, not passed.
    return v;
}

} // namespace

std::vector<Verdict> expect_check(const World &w, const Model &m, const RunResult &r) {
    std::vector<Verdict> out;
    for (size_t i = 0; i < w.expect.size(); i++) {
        const Expectation &x = w.expect[i];
        // "traced" is handled apart because it needs nothing but its counter, which is missing
        // when no trace line was ever counted.
        out.push_back(x.type == "traced" ? check_traced(x, r.traced.size() > i ? r.traced[i] : 0)
                                         : check_one(x, i, w, m, r));
    }
    return out;
}

void expect_printed(const World &w, RunResult &r, bool err, int64_t t_us, const std::string &line) {
    // After the first call this changes nothing; the new counters start at 0.
    r.printed.resize(w.expect.size());
    for (size_t i = 0; i < w.expect.size(); i++) {
        const Expectation &x = w.expect[i];
        if (x.type != "printed" || (x.stream == "err") != err || !in_window(x, t_us))
            continue;
        // The bool adds 0 or 1, so a line counts once however often the pattern occurs in it. A
        // pattern may match anywhere in the line, while a plain text must equal all of it.
        r.printed[i] += x.regex ? re2::RE2::PartialMatch(line, *x.re) : line == x.text;
    }
}

void expect_traced(const World &w, std::vector<int> &traced, const std::string &line) {
    traced.resize(w.expect.size());
    for (size_t i = 0; i < w.expect.size(); i++) {
        const Expectation &x = w.expect[i];
        if (x.type != "traced")
            continue;
        // The event is found by its exact text, so this relies on a trace written without a space
        // after the colon.
        std::string ev = "\"ev\":\"" + x.command + "\"";
        if (line.find(ev) == std::string::npos || !re2::RE2::PartialMatch(line, *x.re))
            continue;
        // The time is the line's first field: {"t":12.345,...
        if (in_window(x, (int64_t)std::llround(std::atof(line.c_str() + 5) * 1e6)))
            traced[i]++;
    }
}

// Tells the caller whether the run has to produce trace lines for expect_traced.
bool expect_needs_trace(const World &w) {
    for (const auto &x : w.expect)
        if (x.type == "traced")
            return true;
    return false;
}

} // namespace sim
