/*
 * Reads a run's trace file back into a RunRecord and works out what the report needs from it.
 * run_record_load puts the records that later steps read into r.trace and hands the others only to
 * the columns; load_shots and decided_at then search r.trace, so read_records must name each ev
 * they look for. The small run_ accessors fall back to zero or empty text when a field is missing
 * or of another type. StageKeeper is a separate step that copies stage images to the place
 * load_shots looks in.
 */
#include "run_record.h"
#include "geometry.h"
#include "trace_fields.h"
#include "utf8.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <cerrno>
#include <cstring>

namespace sim {

const std::string &run_ev(const nlohmann::json &record) {
    // The shared empty string outlives the call, so a reference can be returned even without an
    // ev. Otherwise the reference leads into the record and lasts only as long as that does.
    static const std::string none;
    auto it = record.find("ev");
    return it != record.end() && it->is_string() ? it->get_ref<const std::string &>() : none;
}

double run_number(const nlohmann::json &j, const char *key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : 0;
}

int run_int(const nlohmann::json &j, const char *key) {
    double v = run_number(j, key);
    // INT_MIN itself also gives 0, so a caller may take std::abs of the result without overflow. A
    // fraction is cut off: 2.9 gives 2.
    return v > INT_MIN && v <= INT_MAX ? (int)v : 0;
}

std::string run_text(const nlohmann::json &j, const char *key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

int64_t run_t_us(const nlohmann::json &j) {
    double t = run_number(j, "t");
    // The bound keeps t * 1e6 below 1e18, inside int64_t; 1.234 s gives 1234000.
    return std::fabs(t) < 1e12 ? (int64_t)std::llround(t * 1e6) : 0;
}

namespace {

bool is_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// StageKeeper::keep writes to this directory and load_shots looks there, so both must take the
// name from here: frame 7 gives frames/stages_0007.
std::string frame_dir(int frame) {
    char b[32];
    snprintf(b, sizeof b, "frames/stages_%04d", frame);
    return b;
}

// The stage images in the order the pipeline makes them.
const char *const kStages[] = {"img_gray.jpg", "img_gaus.jpg", "img_binr.jpg", "img_label.jpg",
                               "img_binr_roi.jpg"};

void load_shots(RunRecord &r) {
    for (const auto &j : r.trace) {
        if (run_ev(j) != "camera")
            continue;
        RunShot s;
        s.frame = run_int(j, "frame");
        s.t_us = run_t_us(j);
        char b[32];
        snprintf(b, sizeof b, "frames/frame_%04d.png", s.frame);
        s.file = b;
        for (const char *name : kStages) {
            std::string f = frame_dir(s.frame) + "/" + name;
            if (is_file(r.out + "/" + f))
                s.stages.push_back({std::string(name, strlen(name) - 4), f});
        }
        r.shots.push_back(s);
    }
}

// The ev of the records an expectation of each type counts.
const std::map<std::string, std::string> kCounted = {
    {"printed", "out"},       {"commands", "frame"},
    {"exit", "exit"},         {"no_collision", "collision"},
    {"ball_taken", "intake"}, {"peer_connected", "peer"}};

// The controller code of a command an expectation names, or -1.
int command_code(const std::string &command) {
    static const std::map<std::string, int> codes = {
        {"stop", 1}, {"straight", 2}, {"rotate", 3}, {"mode3", 4}, {"mode4", 5}};
    auto it = codes.find(command);
    return it != codes.end() ? it->second : -1;
}

// Whether a record of the ev `x` counts is one it counts.
bool matches(const Expectation &x, const nlohmann::json &j) {
    if (x.type == "printed")
        return run_text(j, "text") == x.text;
    if (x.type == "commands") {
        double t = run_number(j, "t");
        int code = command_code(x.command);
        // The window includes its start and excludes its end: with after 2 and before 5, a frame
        // at 2.0 counts and one at 5.0 does not.
        return code >= 0 && run_int(j, "code") == code && !(x.before && t >= *x.before) &&
               !(x.after && t < *x.after);
    }
    if (x.type == "peer_connected")
        return j.contains("connect");
    return true;
}

// When the run settled an expectation: the record that decided it (the
// first collision, the last matching line or frame, the first one out of
// range, the nearest point of the path), or the end of the run.
// `evs`: each record's ev.
int64_t decided_at(const RunRecord &r, const std::vector<const std::string *> &evs,
                   const Expectation &x) {
    int64_t at = -1;
    if (x.type == "reached") {
        // Only a strictly nearer point replaces the best, so of equally near points the earliest
        // gives the time.
        double best = 1e18;
        for (const auto &p : r.path) {
            double d = std::hypot(p.x - x.point.x, p.y - x.point.y);
            if (d < best) {
                best = d;
                at = p.t_us;
            }
        }
        return at >= 0 ? at : r.end_us;
    }
    if (x.type == "stopped_by_signal") {
        // Only the first signal counts, and a stop frame before it does not. With no stop after
        // the signal its own time is the answer, and without a signal the end of the run.
        int64_t signal = -1;
        for (size_t i = 0; i < r.trace.size(); i++) {
            const nlohmann::json &j = r.trace[i];
            const std::string &ev = *evs[i];
            if (ev == "signal" && signal < 0)
                signal = run_t_us(j);
            if (signal >= 0 && ev == "frame" && run_int(j, "code") == 1)
                return run_t_us(j);
        }
        return signal >= 0 ? signal : r.end_us;
    }
    int seen = 0;
    // count goes before max, and -1 means no limit. For a printed line with a count of 2, the
    // third match breaks it and gives the time; if only two come, the last of them does. want is
    // -1 except for ball_taken, and seen never equals that.
    int limit = x.count ? *x.count : x.max ? *x.max : -1;
    int want = x.type == "ball_taken" ? (x.min ? *x.min : 1) : -1;
    auto counted = kCounted.find(x.type);
    for (size_t i = 0; counted != kCounted.end() && i < r.trace.size(); i++) {
        const nlohmann::json &j = r.trace[i];
        if (*evs[i] != counted->second || !matches(x, j))
            continue;
        seen++;
        at = run_t_us(j);
        if (x.type == "commands") {
            int a = std::abs(run_int(j, "v2"));
            if ((x.abs_min && a < *x.abs_min) || (x.abs_max && a > *x.abs_max))
                return at; // the first frame out of range
        }
        if (x.type == "no_collision" || x.type == "peer_connected" || x.type == "exit" ||
            seen == want || (limit >= 0 && seen > limit))
            return at;
    }
    // These types return from the loop once decided, so coming here means that it never happened
    // or, for ball_taken, not often enough: only the end of the run settles that.
    if (x.type == "ball_taken" || x.type == "no_collision" || x.type == "peer_connected")
        return r.end_us;
    return at >= 0 ? at : r.end_us;
}

// The records the shots, the end and the decision times read, by ev and,
// of a frame, by its code (-1: whatever its code): the report parses only
// these.
using ReadRecords = std::map<std::string, std::set<int>, std::less<>>;

ReadRecords read_records(const World *w) {
    ReadRecords read = {{"camera", {-1}}, {"end", {-1}}};
    for (const auto &x : w ? w->expect : std::vector<Expectation>()) {
        auto counted = kCounted.find(x.type);
        if (x.type == "commands") {
            // An unknown command gives -1, which here asks for frames of whatever code; matches()
            // then counts none of them.
            read["frame"].insert(command_code(x.command));
        } else if (x.type == "stopped_by_signal") {
            read["signal"].insert(-1);
            read["frame"].insert(1);
        } else if (counted != kCounted.end()) {
            read[counted->second].insert(-1);
        }
    }
    return read;
}

// Whether the record of `fields` is one of `read`, as a parser sees it:
// its last "ev" and "code" count; a field it might read otherwise (a key or
// an ev with an escape, a code that is no plain whole number) makes it one.
bool is_read(const ReadRecords &read, const std::vector<TraceField> &fields) {
    std::string_view ev, code;
    for (const TraceField &f : fields) {
        if (f.key.find('\\') != std::string_view::npos)
            return true;
        if (f.key == "ev")
            ev = f.value;
        else if (f.key == "code")
            code = f.value;
    }
    // Field values come as raw JSON text, so a string still has its quotes. A missing ev, or one
    // that is no string, leaves ev empty and has the line parsed.
    if (!ev.empty() && ev[0] == '"')
        ev = ev.substr(1, ev.size() - 2);
    else
        ev = "";
    if (ev.empty() || ev.find('\\') != std::string_view::npos)
        return true;
    auto it = read.find(ev);
    if (it == read.end())
        return false;
    int number;
    const char *end = code.data() + code.size();
    auto got = std::from_chars(code.data(), end, number);
    // Text left after the number, as in 2.0, or a code out of int range sends the record to the
    // parser, which may still read it as a number. A missing code counts as 0, as run_int reads
    // it.
    return it->second.count(-1) || (!code.empty() && (got.ptr != end || got.ec != std::errc())) ||
           it->second.count(code.empty() ? 0 : number);
}

} // namespace

namespace {

// What went wrong with a frame or an answer on the line, as the trace says.
std::string link_fault(const nlohmann::json &j) {
    // A faulty answer also shows the bare fault before the phrase: a dropped one reads "[dropped]
    // (dropped by the controller)". A frame gets the phrase alone.
    std::string fault = run_text(j, "fault"), out;
    if (fault == "dropped")
        out = " (dropped by the controller)";
    else if (fault == "gone" || run_text(j, "lost") == "gone")
        out = " (lost: the serial device is gone)";
    else if (fault == "hung_up")
        out = " (lost: the handle was hung up)";
    if (!fault.empty() && run_ev(j) == "answer")
        out = " [" + fault + "]" + out;
    return out;
}

std::string link_plain_meaning(const nlohmann::json &j) {
    // An answer uses the three fields for the values it returns, so their meaning depends on the
    // request in "to"; in a frame, code is the command.
    int code = run_int(j, "code"), v1 = run_int(j, "v1"), v2 = run_int(j, "v2");
    char b[160];
    if (run_ev(j) == "answer") {
        std::string to = run_text(j, "to");
        if (to == "get_runmode") {
            static const char *const modes[] = {"?",       "stopped", "driving straight",
                                                "turning", "mode3",   "mode4"};
            const char *mode = code >= 1 && code <= 5 ? modes[code] : "unknown mode";
            snprintf(b, sizeof b, "%s (code %d), speed %d, %d %s done", mode, code, v1, v2,
                     code == 3 ? "deg" : "cm");
        } else if (to == "get_dist") {
            snprintf(b, sizeof b, "wheel counters: left %d cm, right %d cm", code, v1);
        } else if (to == "get_batt") {
            // The battery value is in hundredths of a volt: 1234 reads 12.34 V.
            snprintf(b, sizeof b, "battery %.2f V", code / 100.0);
        } else {
            snprintf(b, sizeof b, "%d %d %d", code, v1, v2);
        }
        return b;
    }
    switch (code) {
    case 1:
        return "stop";
    case 2:
        snprintf(b, sizeof b, "drive straight at speed %d for %d cm%s", v1, v2,
                 v2 < 0 ? " (backwards)" : "");
        return b;
    case 3:
        snprintf(b, sizeof b, "turn at speed %d by %d deg (%s)", v1, v2,
                 v2 < 0 ? "clockwise" : "counter-clockwise");
        return b;
    case 4:
    case 5:
        return "mode" + std::to_string(code - 1) + ": the wheels stop";
    case 10:
        return "ask the run mode";
    case 11:
        return "ask the wheel counters";
    case 12:
        return "ask the battery voltage";
    default:
        snprintf(b, sizeof b, "unknown command %d (%d, %d)", code, v1, v2);
        return b;
    }
}

} // namespace

std::string run_link_meaning(const nlohmann::json &j) {
    return link_plain_meaning(j) + link_fault(j);
}

std::string run_line_ev(const std::string &line) {
    const std::string key = ",\"ev\":\"";
    size_t at = line.compare(0, 5, "{\"t\":") == 0 ? line.find(key, 5) : std::string::npos;
    size_t comma = line.find(',');
    // The ev must be the second field: its comma has to be the first of the line, which rules out
    // the same text further in. A line that starts {"t":1.500,"ev":"out" gives out, one of another
    // shape an empty string.
    if (at == std::string::npos || at != comma)
        return "";
    at += key.size();
    size_t end = line.find('"', at);
    return end == std::string::npos ? "" : line.substr(at, end - at);
}

bool run_record_load(RunRecord &r, const std::string &trace_path, std::string &why, bool all) {
    std::ifstream in(trace_path, std::ios::binary);
    if (!in) {
        why = "cannot read back " + trace_path + ": " + strerror(errno);
        return false;
    }
    // The other records only the report's lists and the MCAP log read. A
    // flat line is split without a parser; any other is parsed.
    const ReadRecords read = read_records(r.world);
    std::vector<TraceField> fields;
    auto take = [&](std::string &line) {
        if (!utf8_valid(line))
            line = utf8_clean(line);
        bool flat = trace_fields(line, fields);
        if (all || !flat || is_read(read, fields)) {
            nlohmann::json j;
            if (!flat || !trace_fields_json(fields, j))
                j = nlohmann::json::parse(line, nullptr, false);
            // Parsing without exceptions turns a broken line into a discarded value, which is no
            // object; such a line reaches neither r.trace nor the columns.
            if (!j.is_object())
                return;
            r.trace.push_back(std::move(j));
        }
        r.columns.add(line, fields, flat);
    };
    // Of a long trace, the first and the last records, and one between that
    // tells how many were left out: the report and the MCAP log stay small.
    const size_t head_lines = 20000, tail_lines = 5000;
    const size_t head_bytes = 16 << 20, tail_bytes = 4 << 20;
    size_t lines = 0, bytes = 0, tail_size = 0;
    long long left_out = 0;
    std::deque<std::string> tail;
    std::string line;
    while (std::getline(in, line)) {
        // The head ends at 20000 lines or 16 MiB, whichever comes first, and neither counter moves
        // afterwards, so the lines stay in order. Of 30000 short lines, 20000 go to the head, the
        // last 5000 stay in tail and 5000 are left out.
        if (tail.empty() && lines < head_lines && bytes < head_bytes) {
            lines++;
            bytes += line.size();
            take(line);
            continue;
        }
        tail_size += line.size();
        tail.push_back(std::move(line));
        while (tail.size() > tail_lines || tail_size > tail_bytes) {
            tail_size -= tail.front().size();
            tail.pop_front();
            left_out++;
        }
    }
    if (left_out > 0) {
        // The marker takes the time of the first record after the gap, read from behind the five
        // characters {"t":, and must go in before the tail is taken.
        double t = std::atof(tail.empty() ? "0" : tail.front().c_str() + 5);
        nlohmann::json j = {{"t", t}, {"ev", "omitted"}, {"records", left_out}};
        std::string text = j.dump();
        r.columns.add(text, fields, trace_fields(text, fields));
        r.trace.push_back(std::move(j));
        r.trace_left_out = left_out;
    }
    for (auto &l : tail)
        take(l);
    // The pointers lead into r.trace, so it must not grow from here on.
    std::vector<const std::string *> evs;
    evs.reserve(r.trace.size());
    for (const auto &j : r.trace) {
        evs.push_back(&run_ev(j));
        // end_us must be set before decided_at runs, which falls back on it; the last end record
        // wins.
        if (*evs.back() == "end")
            r.end_us = run_t_us(j);
    }
    load_shots(r);
    if (r.world)
        for (const auto &x : r.world->expect)
            r.decided_us.push_back(decided_at(r, evs, x));
    return true;
}

void StageKeeper::keep(int frame) {
    if (frame <= 0)
        return;
    std::string dir = out_ + "/" + frame_dir(frame);
    bool made = false;
    for (const char *name : kStages) {
        std::string from = out_ + "/img/" + name;
        struct stat st;
        if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The stage files have the same names for every frame, so a changed modification time is
        // what marks a new image; the nanoseconds tell apart two within one second.
        std::pair<long long, long long> when{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        auto it = seen_.find(name);
        if (it != seen_.end() && it->second == when)
            continue; // left from an earlier detection
        seen_[name] = when;
        // The directory is made with the first new image, so a frame without one creates none; a
        // directory that already exists is used.
        if (!made && mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return;
        made = true;
        std::ifstream src(from, std::ios::binary);
        std::ofstream dst(dir + "/" + name, std::ios::binary);
        dst << src.rdbuf();
    }
}

} // namespace sim
